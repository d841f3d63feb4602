// The debugger's commands: each packet is read as outside input (Debug_Packets.h) and answered,
// for most commands, with a packet that echoes its command.
#include <algorithm>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Buffer/Values/IBuffer.h"
#include "Files/Code/Interpreter/VM_Debug.h"
#include "Files/Code/Interpreter/VM_Exec.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Values/Code_ObjectTable.h"
#include "Files/Code/Values/RValue.h"
#include "Files/Debug/Debug_NetworkInterface.h"
#include "Files/Debug/Run/Debug_Link.h"
#include "Files/Debug/Run/Debug_Watch.h"
#include "Files/Debug/Run/VM_DebugWrite.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/TexturesM.h"
#include "Files/Object/Instance.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/World/Run_Game.h"
#include "Platform/MemoryManager.h"

namespace {

// Sent in place of a buffer's size when the index names no buffer. The record ends there, so a
// reader must test for it before expecting the type, cursor and other fields.
constexpr uint32_t kMissing = 0xFFFFFFFFu;
// Bytes in one block of a buffer. Requests name a block, not a byte offset, and a reply carries at
// most this much of each buffer.
constexpr int32_t kBufferBlock = 1024;
// Surfaces are looked for by id up to here when the debugger lists them.
constexpr int32_t kSurfaceScanLimit = 4096;
// An RGBA texture format.
constexpr int32_t kFormatRGBA8 = 6;

// Why a request could not be read, for the line that closes the link.
struct Damage {
    // Set by the handler that gives up. While it is null, the closing log line says "its payload"
    // instead.
    const char* what = nullptr;
};

// The object a pointer from an earlier reply names, when it is still a live one.
CManagedObject* LiveObject(uint64_t address) {
    if (address == 0) return nullptr;
    // The address is only compared with those of live objects and is never followed, so one whose
    // object has since gone simply finds nothing. The price is a walk over the whole table for
    // each lookup.
    for (int32_t slot = 0; slot < g_ObjectTable.capacity; ++slot) {
        CManagedObject* object = g_ObjectTable.Get(slot);
        if (object != nullptr && static_cast<uint64_t>(reinterpret_cast<uintptr_t>(object)) == address) return object;
    }
    return nullptr;
}

// The array a pointer from an earlier reply names, when one of the live ones.
RefArray* LiveArray(uint64_t address) {
    if (address == 0) return nullptr;
    for (int32_t slot = 0; slot < g_ObjectTable.capacity; ++slot) {
        // The slot test comes first, so that the cast is tried only on slots marked as array
        // proxies. A proxy whose array is null can match no address and is passed over.
        if (!g_ObjectTable.isArrayProxy(slot)) continue;
        auto* proxy = dynamic_cast<ArrayGCProxy*>(g_ObjectTable.Get(slot));
        if (proxy != nullptr && proxy->array != nullptr &&
            static_cast<uint64_t>(reinterpret_cast<uintptr_t>(proxy->array)) == address)
            return proxy->array;
    }
    return nullptr;
}

// Answers the regular poll. A request that ends early writes nothing here; ReadCommand then finds
// the reader failed and the reply is never sent.
void WriteUpdate(DebugReader& r, DebugWriter& w) {
    const uint32_t echo = r.U32();
    const int32_t flags = r.S32();
    if (!r.Ok()) return;
    DebugLinkState& s = Debug_LinkState();
    w.U32(DebuggerState.paused ? 1 : 0);
    w.U32(echo);
    w.U32(static_cast<uint32_t>(s.sampleCount));
    for (int32_t i = 0; i < s.sampleCount; ++i) w.F32(s.samples[i]);
    // The samples have been copied into the reply, so the count restarts and each one goes out
    // once.
    s.sampleCount = 0;
    w.S32(Run_Fps);
    const MemoryManager::HeapStats heap = MemoryManager::GetHeapStats();
    // A negative figure is raised to 0 before the cast, since -1 would otherwise go out as
    // 4294967295.
    w.U32(static_cast<uint32_t>(std::max<int64_t>(heap.bytesInUse, 0)));
    w.U64(static_cast<uint64_t>(std::max<int64_t>(MemoryManager::BucketFreeBytes(), 0)));
    const std::vector<DebugMessage> messages = Debug_TakeMessages();
    w.U16(static_cast<uint16_t>(messages.size()));
    for (const DebugMessage& m : messages) {
        w.U16(m.category);
        w.String(m.text.c_str());
    }
    w.String("");
    const DebugProfilerHooks& profiler = Debug_ProfilerHooks();
    // Bit 0 of the flags turns the debugger's output on, while bit 1 turns frame pacing off when
    // set. Flags of 3 therefore mean output on and pacing off, and flags of 0 the reverse.
    if (profiler.setDebuggerOutput != nullptr) profiler.setDebuggerOutput((flags & 1) != 0);
    Run_SetFramePacing((flags & 2) == 0);
    // Either hook may be absent. Without a profile writer a single zero takes the place of the
    // profile block.
    if (profiler.writeProfile != nullptr) profiler.writeProfile(w);
    else w.S32(0);
}

void WriteInstances(DebugReader& r, DebugWriter& w) {
    // The 4 is the size of one request record, a single id. The other list commands pass the size
    // of their own records in the same way.
    const uint32_t count = r.Count(4);
    w.U32(count);
    for (uint32_t i = 0; i < count && r.Ok(); ++i) {
        const int32_t id = r.S32();
        w.U32(static_cast<uint32_t>(id));
        // A negative id is never looked up. It still gets its record, the id and a 0, so the
        // answers stay in step with the ids asked for.
        CInstance* instance = id >= 0 ? Instance_Find(id) : nullptr;
        w.U32(instance != nullptr ? 1 : 0);
        if (instance != nullptr) VM_DebugWriteInstance(w, instance);
    }
}

void WriteObjects(DebugReader& r, DebugWriter& w) {
    const uint32_t count = r.Count(8);
    w.U32(count);
    for (uint32_t i = 0; i < count && r.Ok(); ++i) {
        const uint64_t address = r.U64();
        w.U64(address);
        CManagedObject* object = LiveObject(address);
        // An object of kind 30 or above is answered with the same 0 as an address that matches no
        // live object.
        const bool send = object != nullptr && object->kind < 30;
        w.U32(send ? 1 : 0);
        if (send) VM_DebugWriteVariables(w, object);
    }
}

void WriteWatchValue(DebugWriter& w, const DebugWatch& watch) {
    RValue value;
    RValue_SetUndefined(&value);
    // A watch that fails still yields a well-formed value: the string type followed by a fixed
    // text. The reader needs no separate error case, and the RValue is freed on both paths.
    if (DebugWatch_Evaluate(watch, &value)) {
        VM_DebugWriteValue(w, value);
    } else {
        w.U32(VALUE_STRING);
        w.String(kDebugUnableToEvaluate);
    }
    RValue_Free(&value);
}

bool WriteWatches(DebugReader& r, DebugWriter& w, Damage* damage) {
    const uint32_t count = r.Count(8);
    w.U32(count);
    for (uint32_t i = 0; i < count && r.Ok(); ++i) {
        const uint32_t id = r.U32();
        DebugWatch watch;
        // The id is written only once its record has been read whole. A damaged record abandons
        // the entire reply, including the watches already answered, because Debug_ProcessPacket
        // sends nothing when a handler fails.
        if (!r.Ok() || !DebugWatch_Read(r, DebugWatchForm::Watch, &watch)) {
            damage->what = "a watch record";
            return false;
        }
        w.U32(id);
        WriteWatchValue(w, watch);
    }
    return true;
}

// Handed to VM_DebugWriteState as a callback. Both counts come before both lists, so they are
// reserved first and patched at the end; with bit 0x4 clear, two zero counts stand for empty
// lists.
void WriteResources(DebugWriter& w, int32_t flags) {
    if ((flags & 0x4) == 0) {
        w.U32(0);
        w.U32(0);
        return;
    }
    const size_t textures = w.Placeholder();
    const size_t surfaces = w.Placeholder();
    uint32_t t = 0;
    for (int32_t id = 0; id < TextureTable_Count(); ++id)
        if (const GRTexture* g = Texture_GetGPUTexture(id); g != nullptr && g->gpu != 0) {
            w.S32(id);
            ++t;
        }
    uint32_t s = 0;
    const int32_t live = Surface_Count();
    // The scan stops once every live surface has been found. With three live surfaces at ids 0, 1
    // and 5 it ends after id 5 and does not go on to the limit. A surface with an id at or above
    // the limit is not listed.
    for (int32_t id = 0; id < kSurfaceScanLimit && static_cast<int32_t>(s) < live; ++id)
        if (Surface_Exists(id)) {
            w.S32(id);
            w.S32(Surface_GetTexture(id));
            ++s;
        }
    w.PatchU32(textures, t);
    w.PatchU32(surfaces, s);
}

void WriteGameState(DebugReader& r, DebugWriter& w) {
    const int32_t flags = r.S32();
    if (!r.Ok()) return;
    w.U32(DebuggerState.paused ? 1 : 0);
    // A running game gets the short form: globals, data structure counts and the instance list.
    // The error text is left alone on this path, so it waits for a request made while the game is
    // paused.
    if (!DebuggerState.paused) {
        VM_DebugWriteGlobals(w, (flags & 0x8) != 0);
        VM_DebugWriteDsCounts(w);
        VM_DebugWriteInstanceList(w, (flags & 0x1) != 0);
        return;
    }
    const MemoryManager::HeapStats heap = MemoryManager::GetHeapStats();
    w.U32(static_cast<uint32_t>(std::max<int64_t>(heap.bytesInUse, 0)));
    w.U64(static_cast<uint64_t>(std::max<int64_t>(MemoryManager::BucketFreeBytes(), 0)));
    DebugLinkState& s = Debug_LinkState();
    VMDebugOutput output;
    // The output borrows the string's characters, so the text may be cleared only after
    // VM_DebugWriteState has returned. Clearing it then keeps the same error from being handed
    // over again.
    output.errorText = s.errorText.c_str();
    output.writeResources = WriteResources;
    VM_DebugWriteState(w, flags, output);
    s.errorText.clear();
}

void WriteArrays(DebugReader& r, DebugWriter& w) {
    const uint32_t count = r.Count(12);
    w.U32(count);
    for (uint32_t i = 0; i < count && r.Ok(); ++i) {
        const uint64_t address = r.U64();
        // The value is not used, but it must be read to step over the last 4 bytes of the 12-byte
        // record. Otherwise the next address would be taken from the wrong place.
        r.S32();
        w.U64(address);
        const RefArray* array = LiveArray(address);
        // An array that is no longer live, or has no items, is reported with length 0, so its
        // record keeps the same fields and simply has no values after them.
        const int32_t n = array != nullptr && array->items != nullptr ? std::max(array->length, 0) : 0;
        w.U32(static_cast<uint32_t>(n));
        w.U32(0);
        w.U32(static_cast<uint32_t>(n));
        for (int32_t k = 0; k < n; ++k) VM_DebugWriteValue(w, array->items[k]);
    }
}

void WriteDsContents(DebugReader& r, DebugWriter& w) {
    const uint32_t count = r.Count(12);
    w.U32(count);
    for (uint32_t i = 0; i < count && r.Ok(); ++i) {
        const int32_t kind = static_cast<int32_t>(r.U32());
        const int32_t index = r.S32();
        const int32_t start = r.S32();
        w.U32(static_cast<uint32_t>(kind));
        w.U32(static_cast<uint32_t>(index));
        // A negative start is echoed as 0.
        w.U32(static_cast<uint32_t>(std::max(start, 0)));
        VM_DebugWriteDsRange(w, kind, index, start);
    }
}

void WriteBuffers(DebugReader& r, DebugWriter& w) {
    const uint32_t count = r.Count(8);
    w.U32(count);
    for (uint32_t i = 0; i < count && r.Ok(); ++i) {
        const int32_t index = r.S32();
        const uint32_t block = r.U32();
        w.U32(static_cast<uint32_t>(index));
        const IBuffer* b = index >= 0 && index < Buffer_Capacity() ? Buffer_Get(index) : nullptr;
        if (b == nullptr) {
            w.U32(kMissing);
            continue;
        }
        const int64_t size = std::max(b->m_size, 0);
        // Widened to 64 bits before multiplying, since a block number from the request can be
        // large enough to overflow 32 bits.
        int64_t offset = static_cast<int64_t>(block) * kBufferBlock;
        // A block past the end is moved back to the last block that holds data. For a size of 2500
        // and block 9, 9216 becomes 2499 / 1024 * 1024 = 2048, and the length below is 452. Taking
        // size - 1 matters for exact multiples: a size of 2048 gives offset 1024 with a full
        // block, not offset 2048 with nothing in it.
        if (offset >= size) offset = size > 0 ? (size - 1) / kBufferBlock * kBufferBlock : 0;
        const int64_t length = std::min<int64_t>(size - offset, kBufferBlock);
        w.U32(static_cast<uint32_t>(size));
        w.U32(static_cast<uint32_t>(b->m_type));
        w.U32(static_cast<uint32_t>(b->m_alignment));
        w.U32(static_cast<uint32_t>(b->m_cursor));
        w.U32(static_cast<uint32_t>(offset));
        w.U32(static_cast<uint32_t>(length));
        if (length > 0 && b->m_data != nullptr) w.Raw(b->m_data + offset, static_cast<size_t>(length));
    }
}

bool SetDsValue(DebugReader& r, DebugWriter& w, Damage* damage) {
    const int32_t kind = static_cast<int32_t>(r.U32());
    const int32_t index = r.S32();
    const int32_t column = r.S32();
    const int32_t row = r.S32();
    const uint32_t type = r.U32();
    RValue value;
    RValue_SetUndefined(&value);
    // Type 1 is followed by a string; every other type is read as an 8-byte real.
    if (type == 1) {
        std::string text;
        if (!r.String(&text)) {
            damage->what = "a text";
            return false;
        }
        RValue_SetString(&value, text.c_str());
    } else {
        RValue_SetReal(&value, r.F64());
    }
    // The reader is checked before the value is used, so that a request cut short changes nothing
    // in the game. Returning true here does not accept the packet: ReadCommand tests the reader
    // again and reports the damage.
    if (!r.Ok()) {
        RValue_Free(&value);
        return true;
    }
    w.U32(VM_DebugSetDsValue(kind, index, column, row, value) ? 1 : 0);
    RValue_Free(&value);
    return true;
}

void WritePixels(DebugReader& r, DebugWriter& w) {
    const uint32_t count = r.Count(8);
    w.U32(count);
    for (uint32_t i = 0; i < count && r.Ok(); ++i) {
        const int32_t id = static_cast<int32_t>(r.U32());
        const uint32_t kind = r.U32();
        // Kind 0 asks for a surface, whose texture has to be looked up first; for any other kind
        // the id is already a texture's. A surface that does not exist becomes -1 and is refused
        // below.
        const int32_t textureId = kind == 0 ? (Surface_Exists(id) ? Surface_GetTexture(id) : -1) : id;
        GRTexture* texture = textureId >= 0 ? Texture_GetGPUTexture(textureId) : nullptr;
        if (texture == nullptr || texture->gpu == 0 || texture->format != kFormatRGBA8 || texture->width <= 0 ||
            texture->height <= 0) {
            // A lone -1 is the whole record for a picture that cannot be sent, so the reader must
            // look at this field before expecting a size.
            w.S32(-1);
            continue;
        }
        const std::vector<uint8_t> pixels = GR_Texture_ReadPixels(texture, 0, 0, texture->width, texture->height);
        const size_t bytes = static_cast<size_t>(texture->width) * static_cast<size_t>(texture->height) * 4;
        // The header promises width * height * 4 bytes, 8192 for a 64 by 32 texture, and Raw
        // copies that many from the vector. A readback of any other size must be refused, as a
        // shorter one would be read past its end.
        if (pixels.size() != bytes) {
            w.S32(-1);
            continue;
        }
        w.S32(textureId);
        w.S32(kind == 0 ? id : -1);
        w.U32(static_cast<uint32_t>(texture->width));
        w.U32(static_cast<uint32_t>(texture->height));
        w.U32(static_cast<uint32_t>(bytes));
        w.Raw(pixels.data(), bytes);
    }
}

// Declared ahead because WriteBatch and ReadCommand call each other. The recursion is one level
// deep, since a batch inside a batch is refused.
bool ReadCommand(uint32_t command, DebugReader& r, DebugWriter& w, Damage* damage, bool inBatch);
bool IsReplyPath(uint32_t command);

bool WriteBatch(DebugReader& r, DebugWriter& w, Damage* damage) {
    const uint32_t count = r.Count(4);
    // The number of answers can fall short of the number asked for, so it is reserved here and
    // patched after the loop.
    const size_t at = w.Placeholder();
    uint32_t written = 0;
    for (; written < count && r.Ok(); ++written) {
        const uint32_t command = r.U32();
        if (!r.Ok()) break;
        w.U32(command);
        // The mouse instance command is named separately because IsReplyPath leaves it out:
        // outside a batch, Debug_ProcessPacket answers it by itself.
        const bool known = (IsReplyPath(command) && command != kDebugCmd_Batch) || command == kDebugCmd_MouseInstance;
        if (!known) {
            // An unknown command's payload cannot be told from the next command: the batch ends.
            MainLogConsole.Output("Debug_ReadCommand: unknown command %d\n", static_cast<int32_t>(command));
            // The id of the unknown command is already in the reply, and the break skips the
            // loop's own increment, so it is counted here. If the third of five commands is
            // unknown, the patched count is 3 and the last two are not answered.
            ++written;
            break;
        }
        if (!ReadCommand(command, r, w, damage, true)) return false;
    }
    w.PatchU32(at, written);
    return true;
}

// One command of the reply path; false when its request is damaged.
bool ReadCommand(uint32_t command, DebugReader& r, DebugWriter& w, Damage* damage, bool inBatch) {
    switch (command) {
    case kDebugCmd_Update: WriteUpdate(r, w); break;
    case kDebugCmd_Instances: WriteInstances(r, w); break;
    case kDebugCmd_Objects: WriteObjects(r, w); break;
    case kDebugCmd_Watches:
        if (!WriteWatches(r, w, damage)) return false;
        break;
    case kDebugCmd_GameState: WriteGameState(r, w); break;
    case kDebugCmd_Arrays: WriteArrays(r, w); break;
    case kDebugCmd_DsContents: WriteDsContents(r, w); break;
    case kDebugCmd_Buffers: WriteBuffers(r, w); break;
    case kDebugCmd_SetDsValue:
        if (!SetDsValue(r, w, damage)) return false;
        break;
    case kDebugCmd_Pixels: WritePixels(r, w); break;
    case kDebugCmd_MouseInstance:
        // Reached only from a batch, where this command carries one word that is not used. It must
        // be consumed so that the next command is read from the right place.
        r.U32();
        w.U32(static_cast<uint32_t>(Debug_LinkState().mouseInstance));
        break;
    case kDebugCmd_Batch:
        if (!inBatch) return WriteBatch(r, w, damage);
        [[fallthrough]];
    default: MainLogConsole.Output("Debug_ReadCommand: unknown command %d\n", static_cast<int32_t>(command)); break;
    }
    // Most handlers simply stop when the request runs out, so this one test catches them all.
    // Those that return false have set their own reason and never get here.
    if (!r.Ok()) damage->what = "a count or a length";
    return r.Ok();
}

// Decides who frames the answer. For these commands Debug_ProcessPacket opens the reply, runs
// ReadCommand and sends the result; the others go to its own switch. A new case in ReadCommand is
// not reached from a packet until its command is listed here too.
bool IsReplyPath(uint32_t command) {
    switch (command) {
    case kDebugCmd_Update:
    case kDebugCmd_Instances:
    case kDebugCmd_Objects:
    case kDebugCmd_Watches:
    case kDebugCmd_GameState:
    case kDebugCmd_Arrays:
    case kDebugCmd_DsContents:
    case kDebugCmd_Buffers:
    case kDebugCmd_SetDsValue:
    case kDebugCmd_Pixels:
    case kDebugCmd_Batch: return true;
    default: return false;
    }
}

// Command 9: the list of breakpoints to set and remove. Each condition is read once here, so
// that a damaged one closes the link rather than waiting to fail where it is hit.
bool SetBreakpoints(DebugReader& r, Damage* damage) {
    const uint32_t count = r.Count(16);
    VM_DisarmBreakpoints();
    for (uint32_t i = 0; i < count && r.Ok(); ++i) {
        const uint64_t address = r.U64();
        const int32_t set = r.S32();
        const uint32_t length = r.Count(1);
        const uint8_t* condition = r.Bytes(length);
        if (!r.Ok()) break;
        // By now the condition's bytes have been consumed even though a removal has no use for
        // them, which keeps the next record aligned.
        if (set == 0) {
            VM_RemoveBreakpoint(address);
            continue;
        }
        if (length > 0) {
            // A second reader confined to the condition's own bytes, so that the trial read can
            // neither run into the next record nor move the main reader.
            DebugReader check(condition, static_cast<int32_t>(length));
            DebugWatch watch;
            if (!DebugWatch_Read(check, DebugWatchForm::Condition, &watch)) {
                damage->what = "a breakpoint's condition";
                return false;
            }
        }
        const VMBreakpointResult added = VM_AddBreakpoint(address, condition, static_cast<int32_t>(length));
        // A bad address is only logged, and the rest of the list is still applied.
        if (added == VMBreakpointResult::NotAnInstruction)
            MainLogConsole.Output("Debugger breakpoint at 0x%llx is not an instruction of the game's code; ignored\n",
                                  static_cast<unsigned long long>(address));
    }
    if (!r.Ok()) {
        damage->what = "a count or a length";
        return false;
    }
    // Set only when the whole list has been read, even an empty one. A list damaged halfway leaves
    // this flag as it was, but the entries before the damage have already taken effect.
    DebuggerState.breakpointsReceived = true;
    return true;
}

// Writes its own header words instead of calling DebugReply_Begin. When no debug information is
// loaded, the body is a single zero.
void SendDebugInfo(DebugWriter& w, DebugSendFn send, void* user) {
    const DebugLinkState& s = Debug_LinkState();
    w.Clear();
    w.U32(kNetDebugMagic);
    w.U32(0);
    if (s.debugInfo != nullptr && s.debugInfoSize > 0) w.Raw(s.debugInfo, s.debugInfoSize);
    else w.U32(0);
    DebugReply_Finish(w);
    MainLogConsole.Output("Debug_SendXQDebug: packet size %d\n", static_cast<int32_t>(w.Size()));
    send(w.Bytes().data(), w.Size(), user);
}

}  // namespace

// A false result means the link is to be closed. A packet that is too short or has the wrong
// header is refused without a log line; a damaged payload is logged below.
bool Debug_ProcessPacket(const uint8_t* bytes, int32_t length, DebugSendFn send, void* user) {
    if (length < kDebugRequestHeaderSize) return false;
    DebugReader r(bytes, length);
    // The two reads depend on || going left to right: first the magic, then the header size. The
    // third header word is skipped and the fourth is the command.
    if (r.U32() != kNetDebugMagic || r.U32() != kNetDebugHeaderSize) return false;
    r.U32();
    const uint32_t command = r.U32();
    DebugWriter w;
    Damage damage;
    bool ok = true;
    if (IsReplyPath(command)) {
        DebugReply_Begin(w, command);
        ok = ReadCommand(command, r, w, &damage, false);
        // When the command fails, the partly written reply is dropped with the writer, and the
        // debugger never sees half an answer.
        if (ok) {
            DebugReply_Finish(w);
            send(w.Bytes().data(), w.Size(), user);
        }
    } else {
        switch (command) {
        case kDebugCmd_GameData:
            Debug_WriteGameData(w, Debug_LinkState().names);
            send(w.Bytes().data(), w.Size(), user);
            break;
        case kDebugCmd_Pause: Debug_Pause(); break;
        case kDebugCmd_Resume: Debug_Resume(); break;
        case kDebugCmd_Step: {
            const int32_t kind = static_cast<int32_t>(r.U32());
            // The kind is checked before stepping, so a packet without one does not move the game.
            if (!r.Ok()) {
                damage.what = "the step kind";
                ok = false;
                break;
            }
            Debug_Step(kind);
            break;
        }
        case kDebugCmd_Breakpoints: ok = SetBreakpoints(r, &damage); break;
        case kDebugCmd_Restart: Debug_Restart(); break;
        case kDebugCmd_MouseInstance:
            DebugReply_Begin(w, command);
            w.U32(static_cast<uint32_t>(Debug_LinkState().mouseInstance));
            DebugReply_Finish(w);
            send(w.Bytes().data(), w.Size(), user);
            break;
        // Only raises a flag and sends no answer.
        case kDebugCmd_Quit:
            DebuggerState.quitRequested = true;
            MainLogConsole.Output("Got Debugger quit command\n");
            break;
        case kDebugCmd_DebugInfo: SendDebugInfo(w, send, user); break;
        // An unknown command leaves ok true, so it is logged and the link stays open, unlike a
        // damaged one.
        default:
            MainLogConsole.Output("ProcessDebugPacket called with unknown command %d\n", static_cast<int32_t>(command));
            break;
        }
    }
    if (!ok)
        MainLogConsole.Output("Debugger packet of command %u is damaged (%s); closing the debugger's connection\n",
                              command, damage.what != nullptr ? damage.what : "its payload");
    return ok;
}
