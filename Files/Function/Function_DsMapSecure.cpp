// ds_map_secure_save and ds_map_secure_load, to a file or a buffer: a map's JSON text,
// Base64-encoded, behind a tag of the machine that wrote it. The tag only ties the data to one machine; the content is not
// enciphered.
#include <json-c/json.h>

#include <cstring>
#include <string>

#include "Files/Buffer/Buffer_Table.h"
#include "Files/Buffer/Values/IBuffer.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Function/Function_DsCommon.h"
#include "Files/Function/Function_DsMap.h"
#include "Files/IO/Base/LoadSave.h"
#include "Files/Base/TextCoding.h"
#include "Files/Support/Base/Support_Digest.h"
#include "Files/Support/Values/Support_Json.h"
#include "Host/System/Host_System.h"
#include "Platform/MemoryManager.h"

namespace {

std::string g_identityOverride;
bool g_identityOverridden = false;

std::string Sha1Hex(const std::string& text) {
    uint32_t digest[5];
    Digest_SHA1(text.data(), text.size(), digest);
    char hex[kSHA1TextLength + 1];
    Digest_SHA1Text(digest, hex);
    return hex;
}

// The encoded form of the map (or "{ }" for no map) behind the machine tag.
std::string Encode(CDsMap* map) {
    std::string text = "{ }";
    if (map != nullptr) {
        json_object* tree = DsMapToJson(map);
        text = Json_ToText(tree, 2);
        json_object_put(tree);
    }
    // The text's terminating zero byte is encoded with it.
    std::string encoded(Base64_EncodedLength(text.size() + 1) + 1, '\0');
    base64_encode(text.c_str(), text.size() + 1, encoded.data(), encoded.size());
    encoded.resize(std::strlen(encoded.c_str()));
    return DsMapSecure_MachineTag() + encoded;
}

// The map index of secure data, or -1 when the tag is another machine's or the data is damaged.
int Decode(const uint8_t* bytes, size_t size) {
    if (size < 80) return -1;
    const std::string stored(reinterpret_cast<const char*>(bytes), 80);
    if (!DsMapSecure_CheckTag(stored.c_str())) return -1;
    const std::string body(reinterpret_cast<const char*>(bytes) + 80, size - 80);
    std::string decoded(body.size() * 3 / 4 + 4, '\0');
    Base64_Decode(body.c_str(), decoded.size(), reinterpret_cast<uint8_t*>(decoded.data()), true);
    return DsMapFromJsonText(decoded.c_str());
}

CDsMap* MapArgument(int32_t argc, RValue* args) {
    const auto index = static_cast<int32_t>(Arg_GetRef(argc, args, 0, REFTYPE_DS_MAP, false));
    if (!g_DsMapPool.Holds(index))
        ReportRuntimeError("%s argument %d invalid reference to (%s) - requested %d max is %d", Function_GetRunningName(),
                           1, "ds_map", index, g_DsMapPool.count);
    return g_DsMapPool.Get(index);
}

DS_BUILTIN(F_SecureSave) {
    CDsMap* map = MapArgument(argc, args);
    const std::string name = Arg_GetString(argc, args, 1);
    std::string data;
    {
        DsMutexScope hold;
        data = Encode(map);
    }
    // A write that fails is reported to the game instead of looking like success.
    Ds_ResultReal(result, LoadSave_WriteFile(name.c_str(), data.data(), data.size()) ? 0 : -1);
}

DS_BUILTIN(F_SecureLoad) {
    Ds_ResultReal(result, -1);
    std::string path;
    if (LoadSave_SavePath(path, Arg_GetString(argc, args, 0)) != 0 || path.empty()) return;
    int32_t size = 0;
    uint8_t* bytes = LoadSave_ReadFile(path.c_str(), &size);
    if (bytes == nullptr) return;
    const int index = Decode(bytes, static_cast<size_t>(size));
    MemoryManager::Free(bytes);
    if (index >= 0) Ds_ResultRef(result, REFTYPE_DS_MAP, index);
}

DS_BUILTIN(F_SecureSaveBuffer) {
    Ds_ResultReal(result, -1);
    CDsMap* map = MapArgument(argc, args);
    const int32_t index = Arg_GetInt32(argc, args, 1);
    std::string data;
    {
        DsMutexScope hold;
        data = Encode(map);
    }
    IBuffer* buffer = Buffer_Get(index);
    if (buffer == nullptr) {
        ReportRuntimeError("Illegal Buffer Index %d", index);
        return;
    }
    RValue text{};
    RValue_SetStringN(&text, data.data(), data.size());
    Ds_ResultReal(result, buffer->Write(BUFFER_TEXT, &text));
    RValue_Free(&text);
}

// Reads from the buffer's cursor: data that does not start there fails the tag comparison.
DS_BUILTIN(F_SecureLoadBuffer) {
    Ds_ResultReal(result, -1);
    IBuffer* buffer = Buffer_Get(static_cast<int32_t>(Arg_GetRef(argc, args, 0, kRefTag_Buffer, true)));
    if (buffer == nullptr || buffer->m_size < 80) return;
    std::string bytes(static_cast<size_t>(buffer->m_size), '\0');
    const int32_t tagRead = buffer->ReadData(bytes.data(), 80);
    if (tagRead < 80 || !DsMapSecure_CheckTag(bytes.c_str())) return;
    const int32_t bodyRead = buffer->ReadData(bytes.data() + 80, buffer->m_size - 80);
    const int index = Decode(reinterpret_cast<const uint8_t*>(bytes.data()), 80 + static_cast<size_t>(bodyRead));
    if (index >= 0) Ds_ResultRef(result, REFTYPE_DS_MAP, index);
}

}  // namespace

std::string DsMapSecure_MachineTag() {
    const std::string id = g_identityOverridden ? g_identityOverride : Host_System_MachineId();
    return Sha1Hex(id + "\nmorrowbox secure map tag 1") + Sha1Hex(id + "\nmorrowbox secure map tag 2");
}

bool DsMapSecure_CheckTag(const char* stored) {
    const std::string tag = DsMapSecure_MachineTag();
    return stored != nullptr && std::strncmp(stored, tag.c_str(), 80) == 0;
}

void DsMapSecure_SetIdentity(const char* identity) {
    g_identityOverridden = identity != nullptr;
    g_identityOverride = identity ? identity : "";
}

void DsMapSecure_Register() {
    Function_Add("ds_map_secure_save", F_SecureSave, 2);
    Function_Add("ds_map_secure_load", F_SecureLoad, 1);
    Function_Add("ds_map_secure_save_buffer", F_SecureSaveBuffer, 2);
    Function_Add("ds_map_secure_load_buffer", F_SecureLoadBuffer, 1);
}
