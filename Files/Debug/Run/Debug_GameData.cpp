/*
 * Describes the loaded game to the debugger in a single packet: its code entries, objects,
 * scripts, function and variable names, room code and timelines. Debug_WriteGameData opens the
 * reply, writes a version block, calls the section writers in a fixed order and closes the reply;
 * each section starts with its own tag. Where the number of items is known only after the walk, a
 * LateCount reserves the field and fills it in when its scope ends. Code is referred to by index
 * and bytecode address. Writing the functions also updates g_DebugKnownNamesLimit, which is shared
 * state outside the packet.
 */
#include "Files/Debug/Run/Debug_GameData.h"

#include <cstring>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Code/Interpreter/Code_EntryTable.h"
#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Interpreter/Code_Main.h"
#include "Files/Code/Interpreter/Script_Class.h"
#include "Files/Code/Interpreter/Script_Main.h"
#include "Files/Code/Interpreter/VMBuffer.h"
#include "Files/Code/Values/Code_Variable.h"
#include "Files/Debug/Run/VM_DebugWrite.h"
#include "Files/Object/Object_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Timeline/Timeline_Main.h"

namespace {

// Stands where a code index would be when there is no code. What follows differs by section: a
// timeline moment still writes an 8-byte zero address, while scripts and rooms go straight on to
// the next field.
constexpr uint32_t kNone = 0xFFFFFFFFu;
// Each object sends this many handler lists, empty ones included. An event whose type is not below
// this number is not sent.
constexpr int32_t kEventTypes = 15;

// Copies the bytes because p need not be aligned for a 32-bit read. The caller makes sure that 4
// bytes are there.
uint32_t Read32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

const uint8_t* BytecodeOf(const CCode* code) { return code->buffer != nullptr ? code->buffer->bytecode : nullptr; }

void WriteCodeReference(DebugWriter& w, const CCode* code) {
    w.U32(static_cast<uint32_t>(code->codeIndex));
    w.U64(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(BytecodeOf(code))));
}

// A count written after the items it counts.
class LateCount {
public:
    // Reserves the field at the point of construction, so the object must be declared exactly
    // where the count belongs, before the first item is written.
    explicit LateCount(DebugWriter& w) : m_w(w), m_at(w.Placeholder()) {}
    // The count reaches the packet only here, so the scope must end before the reply is finished,
    // and on an early continue or return it is still filled in.
    ~LateCount() { m_w.PatchU32(m_at, m_count); }
    LateCount(const LateCount&) = delete;
    LateCount& operator=(const LateCount&) = delete;
    void Add() { ++m_count; }

private:
    DebugWriter& m_w;
    size_t m_at;
    uint32_t m_count = 0;
};

void WriteObject(DebugWriter& w, const CObjectDef* def) {
    w.U32(static_cast<uint32_t>(def->index));
    w.U32(def->flags);
    w.U32(static_cast<uint32_t>(def->sprite));
    w.U32(static_cast<uint32_t>(def->mask));
    w.U32(static_cast<uint32_t>(def->depth));
    w.U32(static_cast<uint32_t>(def->parentIndex));
    w.String(def->name);
    for (int32_t type = 0; type < kEventTypes; ++type) {
        LateCount handlers(w);
        // The events are walked once per type, which groups the handlers by type whatever order
        // the table holds them in.
        for (const auto& entry : def->events) {
            const CEvent* event = entry.value;
            if (Event_KeyType(entry.key) != type || event == nullptr || event->code == nullptr) continue;
            w.U32(static_cast<uint32_t>(Event_KeySubtype(entry.key)));
            WriteCodeReference(w, event->code);
            w.String(event->code->name);
            handlers.Add();
        }
    }
}

// The code a timeline moment runs: its event's, or its script's; null for none.
const CCode* MomentCode(const TimelineMoment& moment) {
    if (moment.code == 0) return nullptr;
    // The low bit tells the two forms apart: clear, the value is a CEvent pointer, which alignment
    // keeps even; set, the script number is in the bits above. A value of 11 is script 5, and
    // 200011 gives 100005, which the next step also brings to 5.
    if ((moment.code & 1) == 0) return reinterpret_cast<const CEvent*>(moment.code)->code;
    int32_t script = static_cast<int32_t>(moment.code >> 1);
    if (script >= 100000) script -= 100000;
    if (script < 0 || script >= Script_Main_number || Script_Main_items[script] == nullptr) return nullptr;
    return Script_Main_items[script]->code;
}

}  // namespace

const char* DebugInstanceNames::Name(uint32_t k) const {
    if (image == nullptr || inst == nullptr || instLength < 4) return nullptr;
    const uint32_t count = Read32(inst);
    // Widening k keeps the sum from wrapping. For k = 2 the table must hold 4 + 3 * 4 = 16 bytes:
    // the count and three offsets.
    if (k >= count || 4 + (static_cast<uint64_t>(k) + 1) * 4 > instLength) return nullptr;
    const uint32_t offset = Read32(inst + 4 + 4 * static_cast<size_t>(k));
    if (offset == 0 || offset >= size) return nullptr;
    const char* text = reinterpret_cast<const char*>(image + offset);
    // The offset is counted from the start of the image. The name is returned only if its
    // terminator lies inside the image, so that a reader of the text cannot run off the end.
    return std::memchr(text, 0, size - offset) != nullptr ? text : nullptr;
}

void Debug_WriteCode(DebugWriter& w) {
    w.U32(kDebugTag_Code);
    const int32_t count = Code_EntryCount();
    w.U32(static_cast<uint32_t>(count));
    int32_t written = 0;
    for (const CCode* code = Code_FirstEntry(); code != nullptr && written < count; code = code->next, ++written) {
        w.U32(static_cast<uint32_t>(code->codeIndex));
        w.String(code->name);
    }
    // The list and its count cannot differ, but a reader would be lost if they did.
    for (; written < count; ++written) {
        w.U32(kNone);
        w.String(nullptr);
    }
    SecondLogConsole.Output("%d code buffers added (%d)\n", count, static_cast<int32_t>(w.Size()));
}

void Debug_WriteObjects(DebugWriter& w) {
    w.U32(kDebugTag_Objects);
    std::vector<int32_t> indices;
    Object_ListIndices(&indices);
    LateCount objects(w);
    for (int32_t index : indices)
        if (const CObjectDef* def = ObjectDef_Find(index)) {
            WriteObject(w, def);
            objects.Add();
        }
}

void Debug_WriteScripts(DebugWriter& w) {
    w.U32(kDebugTag_Scripts);
    LateCount scripts(w);
    // Every slot gets a record, even an empty one, so that a record's position in the list is the
    // script's number.
    for (int32_t i = 0; i < Script_Main_number; ++i) {
        const CScript* script = Script_Main_items[i];
        const CCode* code = script != nullptr ? script->code : nullptr;
        if (code == nullptr || BytecodeOf(code) == nullptr) {
            w.U32(kNone);
        } else {
            const uintptr_t start = reinterpret_cast<uintptr_t>(BytecodeOf(code));
            // Clearing the top bit also keeps a real index from ever equaling kNone.
            w.U32(static_cast<uint32_t>(script->codeIndex) & 0x7FFFFFFFu);
            w.U64(start);
            w.U64(start + static_cast<uint32_t>(code->buffer->length));
        }
        w.String(script != nullptr ? script->name : nullptr);
        scripts.Add();
    }
}

void Debug_WriteFunctions(DebugWriter& w) {
    w.U32(kDebugTag_Functions);
    const int32_t functions = Function_Count();
    w.U32(static_cast<uint32_t>(functions));
    for (int32_t i = 0; i < functions; ++i) {
        const BuiltinFunctionEntry* entry = Function_GetEntryPointer(i);
        w.String(entry != nullptr ? entry->name : nullptr);
    }
    const int32_t names = VariableNames_Count();
    LateCount slots(w);
    // Function entries are sent for every index, but unnamed variables are left out, so each
    // variable must carry its slot number. The limit set below still covers the unnamed ones.
    for (int32_t i = 0; i < names; ++i)
        if (const char* name = VariableNames_At(i); name != nullptr && name[0] != '\0') {
            w.S32(VARIABLE_SLOT_BASE + i);
            w.String(name);
            slots.Add();
        }
    g_DebugKnownNamesLimit = VARIABLE_SLOT_BASE + names;
}

void Debug_WriteRoomCode(DebugWriter& w, const DebugInstanceNames& names) {
    w.U32(kDebugTag_RoomCode);
    const int32_t rooms = Room_Count();
    w.U32(static_cast<uint32_t>(rooms));
    // Runs on across all rooms and is not reset for each one: the k-th name belongs to the k-th
    // instance entry that is written.
    uint32_t k = 0;
    for (int32_t r = 0; r < rooms; ++r) {
        const CRoom* room = Room_Data(r);
        w.String(room != nullptr ? room->name : nullptr);
        if (room != nullptr && room->creationCode != nullptr) WriteCodeReference(w, room->creationCode);
        else w.U32(kNone);
        // Declared before the test for a missing room, so that such a room still sends a count of
        // zero.
        LateCount codes(w);
        if (room == nullptr) continue;
        for (const RoomInstanceEntry& e : room->instanceEntries) {
            const CCode* code = Code_GetEntry(e.creationCode);
            if (e.id < 0 || code == nullptr || code->codeIndex < 0) continue;
            WriteCodeReference(w, code);
            // The counter moves on even when no name is found, but not for the entries skipped
            // above. Changing either would shift every later name to the wrong instance.
            const char* name = names.Name(k++);
            w.String(name != nullptr && name[0] != '\0' ? name : nullptr);
            w.U32(static_cast<uint32_t>(e.id));
            codes.Add();
        }
    }
}

void Debug_WriteTimelines(DebugWriter& w) {
    w.U32(kDebugTag_Timelines);
    const int32_t timelines = Timeline_Count();
    w.U32(static_cast<uint32_t>(timelines));
    for (int32_t t = 0; t < timelines; ++t) {
        const CTimeLine* timeline = Timeline_Get(t);
        if (timeline == nullptr) {
            w.String("<undefined>");
            w.U32(0);
            continue;
        }
        const char* name = Timeline_GetName(t);
        w.String(name != nullptr && name[0] != '\0' ? name : nullptr);
        const int32_t moments = timeline->Count();
        w.U32(static_cast<uint32_t>(moments));
        for (int32_t m = 0; m < moments; ++m) {
            const TimelineMoment* moment = timeline->Moment(m);
            w.U32(static_cast<uint32_t>(moment != nullptr ? moment->time : 0));
            const CCode* code = moment != nullptr ? MomentCode(*moment) : nullptr;
            if (code != nullptr) {
                WriteCodeReference(w, code);
            } else {
                w.U32(kNone);
                w.U64(0);
            }
        }
    }
}

void Debug_WriteGameData(DebugWriter& w, const DebugInstanceNames& names) {
    DebugReply_Begin(w, 2);
    w.U32(kDebugTag_Version);
    w.U32(kDebugGameDataVersion);
    w.U32(0);
    Debug_WriteCode(w);
    Debug_WriteObjects(w);
    Debug_WriteScripts(w);
    Debug_WriteFunctions(w);
    Debug_WriteRoomCode(w, names);
    Debug_WriteTimelines(w);
    DebugReply_Finish(w);
}
