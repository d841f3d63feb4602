// What a game asks of its host and device: language, region and version, focus and pause, URLs,
// on-screen virtual keys, digests and Base64, and the switches that have no service behind them
// here (cloud files, analytics, tilt sensors, permissions).
#include "Files/Function/Tilo_Functions.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Base/TextCoding.h"
#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Values/RValue.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Function/Function_Common.h"
#include "Files/Function/Function_DsCommon.h"
#include "Files/Graphics/Graphics_WindowM.h"
#include "Files/IO/Base/LoadSave.h"
#include "Files/IO/IO_Main.h"
#include "Files/IO/IO_Recording.h"
#include "Files/IO/IO_VirtualKeys.h"
#include "Files/Run/World/Run_Game.h"
#include "Files/Run/World/Run_Relaunch.h"
#include "Files/Run/World/Run_SharedRunnerBlock.h"
#include "Files/Support/Base/Support_Digest.h"
#include "Files/Support/Support_Async.h"
#include "Files/Support/Values/Support_Data_Structures.h"
#include "Host/Gpu/Host_Gpu.h"
#include "Host/System/Host_System.h"
#include "Platform/MemoryManager.h"
#include "Platform/Timing.h"

namespace {

#define MB_BUILTIN(name) void name(RValue& result, CInstance*, CInstance*, int32_t n, RValue* a)

void SetReal(RValue& result, double value) { RValue_SetReal(&result, value); }

// ---- Virtual keys ----------------------------------------------------------------------------

VirtualKey* KeyOfHandle(int32_t n, RValue* a) {
    VirtualKey* key = IO_VirtualKey(Arg_GetInt32(n, a, 0) - 1);
    if (key == nullptr) ReportRuntimeError("Illegal virtual key handle");
    return key;
}

MB_BUILTIN(F_VirtualKeyAdd) {
    SetReal(result, IO_VirtualKeyAdd(Arg_GetInt32(n, a, 0), Arg_GetInt32(n, a, 1), Arg_GetInt32(n, a, 2),
                                     Arg_GetInt32(n, a, 3), Arg_GetInt32(n, a, 4)));
}
MB_BUILTIN(F_VirtualKeyDelete) {
    (void)result;
    if (VirtualKey* key = KeyOfHandle(n, a)) key->flags = 0;
}
MB_BUILTIN(F_VirtualKeyShow) {
    (void)result;
    if (VirtualKey* key = KeyOfHandle(n, a)) key->flags |= VIRTUAL_KEY_SHOWN;
}
MB_BUILTIN(F_VirtualKeyHide) {
    (void)result;
    if (VirtualKey* key = KeyOfHandle(n, a)) key->flags &= static_cast<uint16_t>(~VIRTUAL_KEY_SHOWN);
}

// ---- Cloud storage: no service here, so the id handed back is never answered -------------------

bool CloudArgumentsBad(int32_t n, RValue* a) {
    if (n != 2) {
        ReportRuntimeError("Illegal argument count");
        return true;
    }
    if (a[0].kind != VALUE_STRING && a[1].kind != VALUE_STRING) {
        ReportRuntimeError("Illegal argument type");
        return true;
    }
    return false;
}

// The path of a game-written name in the save area when it is there, else in the game's files
// when it is there; empty when it is in neither.
std::string ExistingFile(const char* name) {
    std::string path;
    if (LoadSave_SavePath(path, name) == 0 && !path.empty() && LoadSave_FileExists(path.c_str())) return path;
    if (LoadSave_BundlePath(path, name) == 0 && !path.empty() && LoadSave_FileExists(path.c_str())) return path;
    return std::string();
}

MB_BUILTIN(F_CloudFileSave) {
    SetReal(result, 0);
    if (CloudArgumentsBad(n, a)) return;
    const char* name = Arg_GetString(n, a, 0);
    const std::string path = ExistingFile(name);
    if (path.empty()) {
        MainLogConsole.Output("ERROR!!! :: Failed to open file: %s\n", name ? name : "");
        return;
    }
    FILE* file = File_OpenUTF8(path.c_str(), "rb");
    if (file == nullptr) {
        MainLogConsole.Output("ERROR!!! :: Failed to open file: %s\n", path.c_str());
        return;
    }
    std::fclose(file);  // nothing is sent anywhere: the contents are not needed
    (void)Arg_GetString(n, a, 1);
    SetReal(result, AsyncRequest_PeekNextId());
}
MB_BUILTIN(F_CloudStringSave) {
    SetReal(result, 0);
    if (CloudArgumentsBad(n, a)) return;
    (void)Arg_GetString(n, a, 0);
    (void)Arg_GetString(n, a, 1);
    SetReal(result, AsyncRequest_PeekNextId());
}
MB_BUILTIN(F_CloudSynchronise) {
    (void)n;
    (void)a;
    SetReal(result, AsyncRequest_PeekNextId());
}

// ---- URLs --------------------------------------------------------------------------------------

// Backslashes become slashes, and runs of slashes one slash, except the two after a scheme's
// colon.
std::string NormaliseURL(const std::string& url) {
    std::string out;
    for (char c : url) {
        if (c == '\\') c = '/';
        if (c == '/' && !out.empty() && out.back() == '/' && (out.size() == 1 || out[out.size() - 2] != ':')) continue;
        out += c;
    }
    return out;
}

// 0 when the desktop's handler took the URL, 1 when it did not (the reason goes to the log).
int32_t OpenURL(const std::string& text) {
    const std::string url = NormaliseURL(text);
    std::string why;
    if (Host_System_OpenURL(url, &why)) return 0;
    MainLogConsole.Output("url_open: cannot open \"%s\": %s\n", url.c_str(), why.c_str());
    return 1;
}

MB_BUILTIN(F_UrlOpen) {
    SetReal(result, 0);
    if (n != 1) {
        ReportRuntimeError("Illegal argument count");
        return;
    }
    if (a[0].kind != VALUE_STRING) {
        ReportRuntimeError("Illegal argument type");
        return;
    }
    const char* text = Arg_GetString(n, a, 0);
    const char* colon = std::strchr(text, ':');
    if (colon == nullptr || colon - text == 1) {
        // A file name (or a drive letter and a path): one of the game's own files.
        const std::string path = ExistingFile(text);
        if (path.empty()) {
            ReportRuntimeError("Protocol missing from URL. Should start with http, https, mailto etc or reference a "
                               "saved or included file.");
            return;
        }
        SetReal(result, OpenURL("file:/" + path));
        return;
    }
    if (strncasecmp(text, "file:/", 6) == 0 || strncasecmp(text, "javascript:", 11) == 0) {
        ReportRuntimeError("Requested URI protocol is not supported.");
        return;
    }
    SetReal(result, OpenURL(text));
}
// Hands the game over to a new runner started with the launch parameters. This runner then ends
// at once, running no more of the game's code (no game-end events: the game goes on elsewhere).
MB_BUILTIN(F_GameChange) {
    Result_SetUndefined(result);
    const std::string folder = Arg_GetString(n, a, 0);
    const std::string parameters = Arg_GetString(n, a, 1);
    const bool exclusive = GR_Window_GetFullscreen() && !GR_Window_GetBorderlessFullscreen();
    GR_Window_StoreInBlock(SharedRunnerBlock_Get());
    if (Runner_Relaunch(parameters.c_str(), folder.c_str(), GR_Window_LeaveFullscreenForHandOver)) Run_ExitProcess(0);
    // The game goes on here: back into the full screen it may have left for the new runner.
    if (exclusive && !GR_Window_GetFullscreen()) GR_Window_SetFullscreen(true);
}
MB_BUILTIN(F_UrlOpenCut) { F_UrlOpen(result, nullptr, nullptr, n > 1 ? 1 : n, a); }
MB_BUILTIN(F_UrlGetDomain) {
    (void)n;
    (void)a;
    RValue_SetString(&result, "localhost");
}
MB_BUILTIN(F_ShopLeaveRating) {
    (void)result;
    for (int32_t i = 3; i >= 0; --i) (void)Arg_GetString(n, a, i);
}

// ---- Time, sensors and system queries ----------------------------------------------------------

MB_BUILTIN(F_GetTimer) {
    (void)n;
    (void)a;
    SetReal(result, static_cast<double>(Timing_Time()));
}
MB_BUILTIN(F_Zero) {
    (void)n;
    (void)a;
    SetReal(result, 0);
}
MB_BUILTIN(F_ReadsOneInt) {
    (void)Arg_GetInt32(n, a, 0);
    SetReal(result, 0);
}
MB_BUILTIN(F_ReadsTwoBools) {
    (void)Arg_GetBool(n, a, 0);
    (void)Arg_GetBool(n, a, 1);
    SetReal(result, 0);
}
MB_BUILTIN(F_ReadsOneBool) {
    (void)result;
    (void)Arg_GetBool(n, a, 0);
}
MB_BUILTIN(F_OsGetConfig) {
    (void)n;
    (void)a;
    RValue_SetString(&result, Run_GameConfig().c_str());
}
MB_BUILTIN(F_OsGetLanguage) {
    (void)n;
    (void)a;
    std::string language, region;
    Host_System_UserLocale(&language, &region);
    RValue_SetString(&result, language.c_str());
}
MB_BUILTIN(F_OsGetRegion) {
    (void)n;
    (void)a;
    std::string language, region;
    Host_System_UserLocale(&language, &region);
    RValue_SetString(&result, region.c_str());
}
MB_BUILTIN(F_OsIsPaused) {
    (void)n;
    (void)a;
    SetReal(result, GR_Window_State().pausedThisFrame ? 1 : 0);
}
MB_BUILTIN(F_WindowHasFocus) {
    (void)n;
    (void)a;
    SetReal(result, IO_IsWindowActive() ? 1 : 0);
}
MB_BUILTIN(F_OsIsNetworkConnected) {
    const int32_t mode = n >= 1 ? Arg_GetInt32(n, a, 0) : 1;
    bool connected = false;
    if (mode >= 0 && mode <= 3) {
        connected = Host_System_NetworkConnected();
    } else {
        ReportRuntimeError("os_is_network_connected called with unsupported attempt_connection parameter (%d)\n", mode);
    }
    Ds_ResultBool(result, connected);
}

// The machine's identity as game code sees it: a digest of the system's id keyed with the game,
// so that no two games can match their players up, and the raw id never leaves the process.
std::string GameMachineId() {
    const std::string id = Host_System_MachineId();
    if (id.empty()) return "NOT SUPPORTED";
    uint32_t digest[5];
    const std::string keyed = id + "\nmorrowbox game identity\n" + std::to_string(GameId);
    if (!Digest_SHA1(keyed.data(), keyed.size(), digest)) return "NOT SUPPORTED";
    char text[41];
    Digest_SHA1Text(digest, text);
    return text;
}

void AddPointer(CDsMap* map, const char* key) {
    RValue k{}, v{};
    RValue_InitString(&k, key);
    v.kind = VALUE_PTR;
    v.ptr = nullptr;  // no Direct3D objects exist here
    map->Add(k, v);
    RValue_Free(&k);
}

MB_BUILTIN(F_OsGetInfo) {
    (void)n;
    (void)a;
    DsMutexScope hold;
    // The device is not made for this question: without one the adapter is unknown.
    const std::string adapter = Host_Gpu().IsReady() ? Host_Gpu().Caps().renderer : std::string();
    const int index = CreateDsMap(8, "video_adapter_description", 0.0, adapter.c_str(), "video_adapter_vendorid", 0.0,
                                  nullptr, "video_adapter_deviceid", 0.0, nullptr, "video_adapter_subsysid", 0.0,
                                  nullptr, "video_adapter_revision", 0.0, nullptr,
                                  "video_adapter_dedicatedvideomemory", 0.0, nullptr,
                                  "video_adapter_dedicatedsystemmemory", 0.0, nullptr,
                                  "video_adapter_sharedsystemmemory", 0.0, nullptr);
    if (CDsMap* map = FindDsMap(index)) {
        for (const char* key : {"video_d3d11_device", "video_d3d11_context", "video_d3d11_swapchain"})
            AddPointer(map, key);
        const std::string udid = GameMachineId().substr(0, 2047);
        DsMapAddString(index, "udid", udid.c_str());
        DsMap_AddReal(index, "is64bit", 1);
    }
    Ds_ResultRef(result, REFTYPE_DS_MAP, index);
}

// ---- Mouse devices ---------------------------------------------------------------------------

MB_BUILTIN(F_DeviceMouseRawX) {
    const int32_t device = Arg_GetInt32(n, a, 0);
    SetReal(result, device >= 0 && device < IO_DEVICE_COUNT ? IO_FrameState.deviceX[device] : 0);
}
MB_BUILTIN(F_DeviceMouseRawY) {
    const int32_t device = Arg_GetInt32(n, a, 0);
    SetReal(result, device >= 0 && device < IO_DEVICE_COUNT ? IO_FrameState.deviceY[device] : 0);
}
void DeviceToGui(RValue& result, int32_t n, RValue* a, bool wantX) {
    const int32_t device = Arg_GetInt32(n, a, 0);
    if (device < 0 || device > 9 || device >= IO_DEVICE_COUNT) return;
    double x = 0, y = 0;
    Run_WindowToGui(static_cast<float>(IO_FrameState.deviceX[device]), static_cast<float>(IO_FrameState.deviceY[device]),
                    &x, &y);
    SetReal(result, std::floor(static_cast<float>(wantX ? x : y)));
}
MB_BUILTIN(F_DeviceMouseXToGui) { DeviceToGui(result, n, a, true); }
MB_BUILTIN(F_DeviceMouseYToGui) { DeviceToGui(result, n, a, false); }

// ---- Base64 and digests ------------------------------------------------------------------------

MB_BUILTIN(F_Base64Encode) {
    const char* text = Arg_GetString(n, a, 0);
    const size_t length = text ? std::strlen(text) : 0;
    std::vector<char> out(4 * length / 3 + 4 + 4, '\0');
    base64_encode(text ? text : "", length, out.data(), out.size());
    RValue_SetString(&result, out.data());
}
MB_BUILTIN(F_Base64Decode) {
    const char* text = Arg_GetString(n, a, 0);
    const size_t length = text ? std::strlen(text) : 0;
    std::vector<uint8_t> out(length * 3 / 4 + 4, 0);
    Base64_Decode(text ? text : "", out.size(), out.data(), true);
    out.back() = 0;
    RValue_SetString(&result, reinterpret_cast<const char*>(out.data()));
}

// The text as the 16-bit units the "unicode" digests hash: each code point below 0x10000 one
// unit, a larger one its low 16 bits and then the bits above them. The walk stops at the text's
// end even when its last sequence is cut short.
std::vector<uint8_t> UnicodeUnits(const char* text) {
    std::vector<uint8_t> bytes;
    const auto* p = reinterpret_cast<const uint8_t*>(text);
    const uint8_t* end = p + std::strlen(text);
    const auto unit = [&bytes](uint32_t u) {
        bytes.push_back(static_cast<uint8_t>(u & 0xFF));
        bytes.push_back(static_cast<uint8_t>((u >> 8) & 0xFF));
    };
    while (p < end) {
        uint32_t c = *p;
        int extra = 0;
        if (c & 0x80) {
            if ((c & 0xF8) == 0xF0) {
                extra = 3, c &= 0x07;
            } else if (c & 0x20) {
                extra = 2, c &= 0x0F;
            } else {
                extra = 1, c &= 0x1F;
            }
        }
        ++p;
        for (int i = 0; i < extra && p < end; ++i) c = (c << 6) | (*p++ & 0x3F);
        if (c == 0) break;
        if (c < 0x10000) {
            unit(c);
        } else {
            unit(c & 0xFFFF);
            unit(c >> 16);
        }
    }
    return bytes;
}

std::string Md5Hex(const void* bytes, size_t length) {
    uint8_t digest[16];
    Digest_MD5(bytes, length, digest);
    char text[33];
    Digest_MD5Text(digest, text);
    return text;
}
std::string Sha1Hex(const void* bytes, size_t length) {
    uint32_t digest[5];
    if (!Digest_SHA1(bytes, length, digest)) return std::string();
    char text[41];
    Digest_SHA1Text(digest, text);
    return text;
}

MB_BUILTIN(F_Md5Utf8) {
    const char* text = Arg_GetString(n, a, 0);
    RValue_SetString(&result, Md5Hex(text ? text : "", text ? std::strlen(text) : 0).c_str());
}
MB_BUILTIN(F_Sha1Utf8) {
    const char* text = Arg_GetString(n, a, 0);
    RValue_SetString(&result, Sha1Hex(text ? text : "", text ? std::strlen(text) : 0).c_str());
}
MB_BUILTIN(F_Md5Unicode) {
    const std::vector<uint8_t> units = UnicodeUnits(Arg_GetString(n, a, 0) ?: "");
    RValue_SetString(&result, Md5Hex(units.data(), units.size()).c_str());
}
MB_BUILTIN(F_Sha1Unicode) {
    const std::vector<uint8_t> units = UnicodeUnits(Arg_GetString(n, a, 0) ?: "");
    RValue_SetString(&result, Sha1Hex(units.data(), units.size()).c_str());
}

// A file of the save area, else of the game's files, read in pieces: "" when it is in neither.
template <typename Context, typename Update>
bool DigestFile(const char* name, Context* context, Update update) {
    const std::string path = ExistingFile(name);
    if (path.empty()) return false;
    FILE* file = File_OpenUTF8(path.c_str(), "rb");
    if (file == nullptr) return false;
    uint8_t piece[2048];
    size_t got = 0;
    while ((got = std::fread(piece, 1, sizeof piece, file)) > 0) update(context, piece, got);
    std::fclose(file);
    return true;
}
MB_BUILTIN(F_Md5File) {
    MD5Context context;
    MD5_Init(&context);
    const bool found = DigestFile(Arg_GetString(n, a, 0), &context, [](MD5Context* c, const uint8_t* p, size_t k) {
        MD5_Update(c, p, static_cast<uint32_t>(k));
    });
    if (!found) {
        RValue_SetString(&result, "");
        return;
    }
    MD5_Final(&context);
    char text[33];
    Digest_MD5Text(context.digest, text);
    RValue_SetString(&result, text);
}
MB_BUILTIN(F_Sha1File) {
    SHA1Context context;
    SHA1_Reset(&context);
    const bool found = DigestFile(Arg_GetString(n, a, 0), &context, [](SHA1Context* c, const uint8_t* p, size_t k) {
        SHA1_Input(c, p, static_cast<int32_t>(k));
    });
    if (!found || !SHA1_Result(&context)) {
        RValue_SetString(&result, "");
        return;
    }
    char text[41];
    Digest_SHA1Text(context.digest, text);
    RValue_SetString(&result, text);
}

// ---- Analytics: no service here ------------------------------------------------------------------

MB_BUILTIN(F_AnalyticsEvent) {
    (void)result;
    (void)Arg_GetString(n, a, 0);
}
MB_BUILTIN(F_AnalyticsEventExt) {
    (void)result;
    (void)Arg_GetString(n, a, 0);
    bool malformed = false;
    for (int32_t pair = 0; pair < (n - 1) / 2; ++pair) {
        const RValue& key = a[1 + 2 * pair];
        const RValue& value = a[2 + 2 * pair];
        if (key.kind != VALUE_STRING || value.kind != VALUE_REAL) malformed = true;
    }
    if (malformed) ReportRuntimeError("malformed analytics parameter must be string, number pair");
}

// ---- Release mode ------------------------------------------------------------------------------

// Off, the grid accessors stay silent about cells outside the grid (they still never reach
// outside it). The vertex writers keep their checks either way: without them a write of the
// wrong kind would land outside the vertex it is meant for.
MB_BUILTIN(F_ReleaseMode) {
    (void)result;
    const bool checked = Arg_GetReal(n, a, 0) < 0.5;
    DsGrid_SelectAccessors(checked);
}

// ---- Input replays ----------------------------------------------------------------------------

MB_BUILTIN(F_RecordInputPlayback) {
    (void)result;
    InputReplay_StartRecording(Arg_GetInt32(n, a, 0));
}
MB_BUILTIN(F_SaveInputPlayback) {
    (void)result;
    InputReplay_Save(Arg_GetString(n, a, 0));
}
MB_BUILTIN(F_InputPlayback) {
    (void)result;
    InputReplay_Load(Arg_GetString(n, a, 0));
    InputReplay_StartPlayback();
}

constexpr int32_t kAny = FUNCTION_ARGCOUNT_VARIABLE;

const FunctionRow kRows[] = {
    {"virtual_key_add", F_VirtualKeyAdd, 5},
    {"virtual_key_delete", F_VirtualKeyDelete, 1},
    {"virtual_key_show", F_VirtualKeyShow, 1},
    {"virtual_key_hide", F_VirtualKeyHide, 1},
    {"cloud_file_save", F_CloudFileSave, 2},
    {"cloud_string_save", F_CloudStringSave, 2},
    {"cloud_synchronise", F_CloudSynchronise, 0},
    {"url_open", F_UrlOpen, 1},
    {"game_change", F_GameChange, 2},
    {"url_open_ext", F_UrlOpenCut, 2},
    {"url_open_full", F_UrlOpenCut, 3},
    {"url_get_domain", F_UrlGetDomain, 1},
    {"shop_leave_rating", F_ShopLeaveRating, 4},
    {"get_timer", F_GetTimer, 0},
    {"device_get_tilt_x", F_Zero, 0},
    {"device_get_tilt_y", F_Zero, 0},
    {"device_get_tilt_z", F_Zero, 0},
    {"os_get_config", F_OsGetConfig, 0},
    {"os_get_info", F_OsGetInfo, 0},
    {"os_get_language", F_OsGetLanguage, 0},
    {"os_get_region", F_OsGetRegion, 0},
    {"os_request_permission", F_Zero, 1},
    {"os_check_permission", F_Zero, 1},
    {"code_is_compiled", F_Zero, 0},
    {"Tilo_IsKeypadOpen", F_Zero, 0},
    {"device_is_keypad_open", F_Zero, 0},
    {"os_is_paused", F_OsIsPaused, 0},
    {"window_has_focus", F_WindowHasFocus, 0},
    {"os_is_network_connected", F_OsIsNetworkConnected, kAny},
    {"os_powersave_enable", F_ReadsOneBool, 1},
    {"os_lock_orientation", F_ReadsOneInt, 1},
    {"os_set_orientation_lock", F_ReadsTwoBools, 2},
    {"device_mouse_raw_x", F_DeviceMouseRawX, 1},
    {"device_mouse_raw_y", F_DeviceMouseRawY, 1},
    {"device_mouse_x_to_gui", F_DeviceMouseXToGui, 1},
    {"device_mouse_y_to_gui", F_DeviceMouseYToGui, 1},
    {"base64_encode", F_Base64Encode, 1},
    {"base64_decode", F_Base64Decode, 1},
    {"md5_string_unicode", F_Md5Unicode, 1},
    {"md5_string_utf8", F_Md5Utf8, 1},
    {"md5_file", F_Md5File, 1},
    {"sha1_string_unicode", F_Sha1Unicode, 1},
    {"sha1_string_utf8", F_Sha1Utf8, 1},
    {"sha1_file", F_Sha1File, 1},
    {"analytics_event", F_AnalyticsEvent, 1},
    {"analytics_event_ext", F_AnalyticsEventExt, kAny},
    {"qel_release_mode", F_ReleaseMode, 1},
    {"vyk_record_input_playback", F_RecordInputPlayback, 1},
    {"vyk_save_input_playback", F_SaveInputPlayback, 1},
    {"vyk_input_playback", F_InputPlayback, 1},
};

}  // namespace

void Tilo_Functions_Register() {
    Function_AddRows(kRows);
    Tilo_Stubs_Register();
}
