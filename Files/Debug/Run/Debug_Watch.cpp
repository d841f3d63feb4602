/*
 * Turns a watch or breakpoint condition from a debugger packet into bytecode this game can run,
 * and runs it. DebugWatch_Read copies the code, then patches variable slots, function indexes and
 * string pushes into it at the offsets the packet lists. DebugWatch_Evaluate wraps the patched
 * code in a temporary CCode and runs it as the paused code's self and other. A name unknown to the
 * game makes the watch unevaluable but not the packet damaged, so reading goes on to its end.
 */
#include "Files/Debug/Run/Debug_Watch.h"

#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Interpreter/Code_Main.h"
#include "Files/Code/Interpreter/VMBuffer.h"
#include "Files/Code/Interpreter/VM_Debug.h"
#include "Files/Code/Interpreter/VM_Exec.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Values/Code_Variable.h"
#include "Files/Object/Instance.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"

namespace {

// The word that a variable's slot replaces the low 27 bits of.
constexpr uint32_t kSlotBits = 0x07FFFFFFu;
constexpr VMInstruction kStringPush = VM_DEBUG_STRING_PUSH;

// Where a linked word may go: a whole word inside the code.
bool WordFits(const std::vector<uint8_t>& code, int64_t at) {
    // For 12 bytes of code, 0, 4 and 8 pass; -4, 6 and 12 don't. The 64-bit position keeps the
    // callers' plus or minus 4 from wrapping round.
    return at >= 0 && (at & 3) == 0 && at + 4 <= static_cast<int64_t>(code.size());
}

uint32_t ReadWord(const std::vector<uint8_t>& code, int64_t at) {
    uint32_t v;
    std::memcpy(&v, code.data() + at, 4);
    return v;
}

void WriteWord(std::vector<uint8_t>& code, int64_t at, uint32_t v) { std::memcpy(code.data() + at, &v, 4); }

bool ReadVariables(DebugReader& r, DebugWatch* out) {
    // A group takes at least 8 bytes, the text's count and the item count, which bounds the number
    // a packet can claim.
    const uint32_t groups = r.Count(8);
    for (uint32_t g = 0; g < groups && r.Ok(); ++g) {
        std::string name;
        if (!r.String(&name)) return false;
        const uint32_t count = r.Count(8);
        for (uint32_t i = 0; i < count && r.Ok(); ++i) {
            const int32_t scope = r.S32();
            // The offset given is that of the instruction; the word to patch follows it.
            const int64_t at = static_cast<int64_t>(r.U32()) + 4;
            if (!r.Ok() || !WordFits(out->code, at)) return false;
            const int32_t slot = Variable_FindSlot(name.c_str(), scope);
            if (slot < 0) {
                // Goes on with the remaining entries, because the reader must reach the sections
                // after this one.
                out->evaluable = false;
                continue;
            }
            const uint32_t word = ReadWord(out->code, at);
            // The top five bits stay as sent: 0xA0000005 with slot 0x12 becomes 0xA0000012.
            WriteWord(out->code, at, (word & ~kSlotBits) | (static_cast<uint32_t>(slot) & kSlotBits));
        }
    }
    return r.Ok();
}

bool ReadFunctions(DebugReader& r, DebugWatchForm form, DebugWatch* out) {
    const uint32_t groups = r.Count(8);
    for (uint32_t g = 0; g < groups && r.Ok(); ++g) {
        std::string name;
        if (!r.String(&name)) return false;
        int32_t index = -1;
        if (!Function_Find(name.c_str(), &index)) out->evaluable = false;
        const uint32_t count = r.Count(4);
        for (uint32_t i = 0; i < count && r.Ok(); ++i) {
            // A condition gives the instruction's offset, so its operand is 4 further on; the
            // other forms give the operand itself.
            const int64_t at = static_cast<int64_t>(r.U32()) + (form == DebugWatchForm::Condition ? 4 : 0);
            if (!r.Ok() || !WordFits(out->code, at)) return false;
            WriteWord(out->code, at, static_cast<uint32_t>(index));
        }
    }
    return r.Ok();
}

// The self of an evaluation while no code is paused: an instance of no object in no room, made
// for the evaluation and left to the collector.
CManagedObject* HiddenSelf() { return CInstance::Create(0.0f, 0.0f, 0, -1, false); }

// Restores the error state the evaluation changed.
class QuietErrors {
public:
    // The old state is copied before the flag is cleared, so Raised reports only errors of this
    // evaluation.
    QuietErrors() : m_saved(g_ErrorState) {
        g_ErrorState.suppressed = true;
        g_ErrorState.flag = false;
    }
    ~QuietErrors() {
        g_ErrorState.suppressed = m_saved.suppressed;
        g_ErrorState.flag = m_saved.flag;
    }
    bool Raised() const { return g_ErrorState.flag; }
    QuietErrors(const QuietErrors&) = delete;
    QuietErrors& operator=(const QuietErrors&) = delete;

private:
    ErrorState m_saved;
};

}  // namespace

bool DebugWatch_Read(DebugReader& r, DebugWatchForm form, DebugWatch* out) {
    *out = DebugWatch{};
    std::string name;
    if (!r.String(&name)) return false;
    // Bounded by the bytes left in the packet, so the copy below can't be made larger than what
    // was received.
    const uint32_t length = r.Count(1);
    const uint8_t* bytes = r.Bytes(length);
    if (bytes == nullptr && length > 0) return false;
    if (!r.Ok()) return false;
    out->code.assign(bytes, bytes + length);
    if (!ReadVariables(r, out) || !ReadFunctions(r, form, out)) return false;
    const uint32_t strings = r.Count(4);
    for (uint32_t i = 0; i < strings && r.Ok(); ++i) {
        std::string text;
        if (!r.String(&text)) return false;
        out->strings.push_back(std::move(text));
    }
    const uint32_t stops = r.Count(4);
    for (uint32_t i = 0; i < stops && r.Ok(); ++i) {
        // The word patched is the one before the given offset. Offset 0 gives -4, which WordFits
        // refuses.
        const int64_t at = static_cast<int64_t>(r.U32()) - 4;
        if (!r.Ok() || !WordFits(out->code, at)) return false;
        WriteWord(out->code, at, kStringPush);
    }
    return r.Ok();
}

bool DebugWatch_Evaluate(const DebugWatch& watch, RValue* result) {
    // Done before the early return, so a failed evaluation also leaves the result undefined.
    RValue_Free(result);
    RValue_SetUndefined(result);
    // Packets may also be served on the link's helper thread, where game code must not run.
    if (!watch.evaluable || watch.code.empty() || !Thread_IsMain()) return false;

    CCode code(-1);
    code.flags &= ~CODE_FLAG_CONSTRUCTOR;
    code.name = "watch";
    auto* buffer = new VMBuffer();
    auto* bytes = static_cast<uint8_t*>(MemoryManager::AllocChecked(watch.code.size(), __FILE__, __LINE__, false));
    std::memcpy(bytes, watch.code.data(), watch.code.size());
    buffer->bytecode = bytes;
    buffer->length = static_cast<int32_t>(watch.code.size());
    buffer->ownsBytecode = true;
    buffer->uncached = true;
    // The buffer points into this array, and the array into watch.strings; both have to last until
    // the run is over.
    std::vector<const char*> texts;
    for (const std::string& s : watch.strings) texts.push_back(s.c_str());
    buffer->debugStrings = texts.data();
    buffer->debugStringCount = static_cast<int32_t>(texts.size());
    code.buffer = buffer;

    const VMExec* paused = g_pCurrentExec;
    CManagedObject* self = paused != nullptr ? paused->self : nullptr;
    CManagedObject* other = paused != nullptr ? paused->other : nullptr;
    // Outside paused code, or where it has no self, a fresh instance stands in, and serves as
    // other too.
    if (self == nullptr) self = HiddenSelf();
    if (other == nullptr) other = self;

    bool ran = false;
    bool raised = false;
    {
        QuietErrors quiet;
        try {
            ran = VM_RunDebuggerCode(&code, self, other, paused, result);
        } catch (const XQQELException&) {
            ran = false;
        }
        // Read before quiet goes out of scope, as its destructor puts the old flag back.
        raised = quiet.Raised();
    }
    // Put back however the run ended, so that the paused code is again the current one.
    g_pCurrentExec = const_cast<VMExec*>(paused);
    // An error can be flagged without an exception, so a run that finished still counts as failed
    // and its partial result is dropped.
    if (!ran || raised) {
        RValue_Free(result);
        RValue_SetUndefined(result);
        return false;
    }
    return true;
}
