/*
 * Turns local keyboard, mouse and gamepad state into a compact bit string and turns such strings
 * back into a struct of labelled values for game code. A definition fixes the labels, codes and
 * byte size, and Allocate then cuts the blocks to that size and the player count. In each
 * simulated frame the flat current block is filled from outside, Distribute splits it per player,
 * and BuildStruct decodes one player's block. Packing and decoding share no stored offsets: both
 * walk the same sorted entries and add up the same widths, so the two walks must stay in step.
 */
#include "Files/Rollback/Glue/Rollback_Input.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "Files/Base/Console.h"
#include "Files/Base/Maths.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Values/Code_Convert.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Values/Code_Variable.h"
#include "Files/Code/Values/RValue.h"
#include "Files/Graphics/Graphics_WindowM.h"
#include "Files/IO/Gamepad_Class.h"
#include "Files/IO/IO_Main.h"

namespace {

// The widths of the analog values, from the largest value of each range.
const int32_t kAnalogWidth = BitWidthOf(250);
const int32_t kAxisWidth = BitWidthOf(500);
// 16000 needs 14 bits, which hold 0 to 16383; the mask 0x3FFF in SourceValue is the same 14 bits,
// so the two must change together.
const int32_t kWindowWidth = BitWidthOf(16000);

// The one state behind every function here. The size must always be the rounded-up bit total of
// the entries, and the blocks are cut from it, so a changed definition reaches them only through
// the next Allocate.
struct InputState {
    std::vector<RollbackInputEntry> entries;  // ascending code, each code once
    int32_t size = 0;                         // bytes of one player's input
    // Keyed by player id and kept in the order the definition's slots gave; mock entries are never
    // packed, so they need neither sorting nor unique codes.
    std::map<int32_t, std::vector<RollbackInputEntry>> mocks;
    int32_t players = 0;
    std::vector<uint8_t> local;
    // Decoded from by BuildStruct, one block per player; Distribute refills both from the flat
    // blocks.
    std::vector<std::vector<uint8_t>> current, previous;
    std::vector<uint8_t> flatCurrent, flatPrevious;
};

// Built on first use, so it does not depend on the order in which other static objects are
// initialised.
InputState& State() {
    static InputState state;
    return state;
}

// A block of n bytes: a block of another size starts again from zeros; one of the same size
// keeps what it holds.
void Resize(std::vector<uint8_t>& block, size_t n) {
    if (block.size() != n) block.assign(n, 0);
}

bool IsKey(int32_t code) { return code == 0 || (code >= 6 && code <= 255); }
bool IsMouseButton(int32_t code) { return code >= 1 && code <= 5; }
bool IsAnalog(int32_t code) { return code >= kRollbackInputAnalogFirst && code <= kRollbackInputAnalogLast; }
bool IsAxis(int32_t code) { return code >= kRollbackInputAxisFirst && code <= kRollbackInputAxisLast; }
// The gaps in the range are the analog codes 0x8007 and 0x8008, which carry a value of several
// bits instead of one; the axis codes start right after 0x8010.
bool IsPadButton(int32_t code) { return (code >= 0x8001 && code <= 0x8006) || (code >= 0x8009 && code <= 0x8010); }

// Gamepad slot 0 while a pad is there.
CGamepad* Pad() {
    // Looked up anew for each value, so a pad that comes or goes between frames is noticed;
    // callers must handle null.
    if (Gamepad_GetCount() < 1) return nullptr;
    CGamepad* pad = Gamepad_Get(0);
    return pad != nullptr && pad->IsConnected() ? pad : nullptr;
}

float PadButton(CGamepad* pad, int32_t code) { return pad->ButtonValue(Gamepad_MapButtonIndex(0, code)); }

// The raw axes the four axis codes read, two of them with the sign turned.
float PadAxis(CGamepad* pad, int32_t code) {
    // Indexed by the distance from the first axis code: 0x8011 reads axis 0, 0x8012 reads axis 1
    // inverted, 0x8013 reads axis 2 and 0x8014 reads axis 3 inverted.
    static const int32_t kSelectors[4] = {0, GAMEPAD_INDEX_INVERT | 1, 2, GAMEPAD_INDEX_INVERT | 3};
    return pad->AxisValue(kSelectors[code - kRollbackInputAxisFirst]);
}

// The room position of the mouse: both coordinates of the one window point, so that a room shown
// in several views gives the position the player sees under the pointer.
void MouseRoom(int32_t* x, int32_t* y) { GR_Window_MouseToRoom(IO_MouseX, IO_MouseY, x, y); }

// The value an entry packs, in its width.
uint32_t SourceValue(int32_t code) {
    if (IsKey(code)) return IO_KeyDown(code) ? 1 : 0;
    if (IsMouseButton(code)) return IO_MouseDown(code, 0) ? 1 : 0;
    if (IsPadButton(code) || IsAnalog(code) || IsAxis(code)) {
        CGamepad* pad = Pad();
        // Without a pad an axis packs 0, the low end of its range, and not the 250 that stands for
        // a centred stick.
        if (pad == nullptr) return 0;
        if (IsPadButton(code)) return PadButton(pad, code) >= pad->m_threshold ? 1 : 0;
        // Clamped before the cast, because converting a negative float to an unsigned integer is
        // undefined. A trigger at 0.5 becomes 125, and BuildStruct divides by 250 to get 0.5 back.
        if (IsAnalog(code)) return static_cast<uint32_t>(std::clamp(PadButton(pad, code) * 250.0f, 0.0f, 250.0f));
        // Shifts -1..1 to 0..500: -1 gives 0, a centred stick 250 and 1 gives 500. BuildStruct
        // reverses it, so 250 / 500 * 2 - 1 is 0 again.
        return static_cast<uint32_t>(std::clamp((PadAxis(pad, code) + 1.0f) * 500.0f * 0.5f, 0.0f, 500.0f));
    }
    switch (code) {
    case kRollbackInputMouseRoomX:
    case kRollbackInputMouseRoomY: {
        int32_t x = 0, y = 0;
        MouseRoom(&x, &y);
        // A negative room position wraps to a large unsigned value here; all 32 bits are packed,
        // so the cast back to int32_t in BuildStruct restores the sign.
        return static_cast<uint32_t>(code == kRollbackInputMouseRoomX ? x : y);
    }
    case kRollbackInputMouseWindowX: return static_cast<uint32_t>(IO_MouseX) & 0x3FFF;
    case kRollbackInputMouseWindowY: return static_cast<uint32_t>(IO_MouseY) & 0x3FFF;
    case kRollbackInputWheelUp: return IO_FrameState.wheelUp[0] != 0 ? 1 : 0;
    case kRollbackInputWheelDown: return IO_FrameState.wheelDown[0] != 0 ? 1 : 0;
    default: return 0;
    }
}

// Only sets bits and never clears them, so the block must start as zeros. Writing 5 (binary 101)
// in 3 bits at position 6 sets bit 6 of byte 0, leaves bit 7 clear and sets bit 0 of byte 1. Bits
// beyond the block's end are dropped.
void PutBits(std::vector<uint8_t>& block, int32_t at, uint32_t value, int32_t width) {
    for (int32_t k = 0; k < width; ++k, ++at) {
        const uint32_t bit = (value >> (width - 1 - k)) & 1u;
        if (bit != 0 && static_cast<size_t>(at / 8) < block.size())
            block[static_cast<size_t>(at / 8)] = static_cast<uint8_t>(block[static_cast<size_t>(at / 8)] | (1u << (at % 8)));
    }
}

// The mirror of PutBits: the first bit read becomes the highest of the result. Positions beyond
// the block's end read as 0, so a block shorter than the definition asks for decodes to zeros
// instead of reading outside it.
uint32_t GetBits(const std::vector<uint8_t>& block, int32_t at, int32_t width) {
    uint32_t value = 0;
    for (int32_t k = 0; k < width; ++k, ++at) {
        const size_t byte = static_cast<size_t>(at / 8);
        const uint32_t bit = byte < block.size() ? (block[byte] >> (at % 8)) & 1u : 0u;
        value = (value << 1) | bit;
    }
    return value;
}

int32_t SizeOf(const std::vector<RollbackInputEntry>& entries) {
    int32_t bits = 0;
    for (const RollbackInputEntry& e : entries) bits += RollbackInput_CodeWidth(e.code);
    // Rounds up to whole bytes: 12 bits give (12 + 7) / 8 = 2.
    return (bits + 7) / 8;
}

// Sets members of the input struct so that a label that several entries share reports the first
// value that is not 0 (in code order), and 0 when all are.
class OnceMembers {
public:
    explicit OnceMembers(CManagedObject* object) : m_object(object) {}
    void Set(const std::string& name, float value) {
        for (auto& [known, held] : m_set) {
            if (known != name) continue;
            // A value other than 0 is final. NaN compares unequal to 0 already, so it too counts
            // as held. With "jump" on two keys and only the second one down, the first stores 0
            // and the second replaces it with 1.
            if (held != 0.0f || std::isnan(held)) return;
            held = value;
            Struct_SetReal(m_object, name.c_str(), static_cast<double>(value));
            return;
        }
        m_set.emplace_back(name, value);
        Struct_SetReal(m_object, name.c_str(), static_cast<double>(value));
    }

private:
    CManagedObject* m_object;
    // Searched in a line; it remembers what was set through this object, so the struct itself
    // never has to be read back.
    std::vector<std::pair<std::string, float>> m_set;
};

void SetThree(CManagedObject* object, const std::string& label, bool held, bool pressed, bool released) {
    Struct_SetBool(object, label.c_str(), held);
    Struct_SetBool(object, (label + "_pressed").c_str(), pressed);
    Struct_SetBool(object, (label + "_released").c_str(), released);
}

// A mock entry read from the local devices at the moment of the call.
void SetMock(CManagedObject* object, const RollbackInputEntry& e) {
    const int32_t code = e.code;
    if (IsKey(code)) return SetThree(object, e.label, IO_KeyDown(code), IO_KeyPressed(code), IO_KeyReleased(code));
    if (IsMouseButton(code))
        return SetThree(object, e.label, IO_MouseDown(code, 0), IO_MousePressed(code, 0), IO_MouseReleased(code, 0));
    if (IsPadButton(code) || IsAnalog(code) || IsAxis(code)) {
        CGamepad* pad = Pad();
        // Leaves the struct as it is: a member decoded from the packed input keeps its value, and
        // a label found only in the mock definition gets no member.
        if (pad == nullptr) return;
        if (IsPadButton(code)) {
            const int32_t slot = Gamepad_MapButtonIndex(0, code);
            return SetThree(object, e.label, pad->ButtonDown(slot), pad->ButtonPressed(slot), pad->ButtonReleased(slot));
        }
        const float value = IsAnalog(code) ? PadButton(pad, code) : PadAxis(pad, code);
        return Struct_SetReal(object, e.label.c_str(), static_cast<double>(value));
    }
    switch (code) {
    case kRollbackInputMouseRoomX:
    case kRollbackInputMouseRoomY: {
        int32_t x = 0, y = 0;
        MouseRoom(&x, &y);
        return Struct_SetReal(object, e.label.c_str(), code == kRollbackInputMouseRoomX ? x : y);
    }
    case kRollbackInputMouseWindowX: return Struct_SetReal(object, e.label.c_str(), IO_MouseX);
    case kRollbackInputMouseWindowY: return Struct_SetReal(object, e.label.c_str(), IO_MouseY);
    default: return SetThree(object, e.label, false, false, false);
    }
}

}  // namespace

// Counts the shifts until nothing is left, starting from 1 so that 0 still takes a bit. 250 lies
// between 128 and 255 and gives 8; 500 lies between 256 and 511 and gives 9.
int32_t BitWidthOf(uint32_t value) {
    int32_t bits = 1;
    while (value >>= 1) ++bits;
    return bits;
}

// Packing, decoding and the size all take their widths from here. A changed width moves every
// later entry, so all players of a session must agree on it. Codes not named here, keys, buttons
// and the wheel among them, take one bit.
int32_t RollbackInput_CodeWidth(int32_t code) {
    if (IsAnalog(code)) return kAnalogWidth;
    if (IsAxis(code)) return kAxisWidth;
    if (code == kRollbackInputMouseRoomX || code == kRollbackInputMouseRoomY) return 32;
    if (code == kRollbackInputMouseWindowX || code == kRollbackInputMouseWindowY) return kWindowWidth;
    return 1;
}

// Collects into a local list and touches the shared state only at the end, so an early return
// leaves the old entries and size together.
void RollbackInput_Define(CManagedObject* definition) {
    if (definition == nullptr || definition->properties == nullptr) {
        ReportRuntimeError("Empty input definition.");
        return;
    }
    std::vector<RollbackInputEntry> entries;
    int32_t bits = 0;
    // Checks the code against all labels so far, not just its own, since each code may have one
    // place in the packed input. A repeated code adds no bits.
    auto add = [&](const char* label, int32_t code) {
        for (const RollbackInputEntry& e : entries)
            if (e.code == code) {
                ReportRuntimeError("Input definition contains constant %d twice which is not allowed.", code);
                return;
            }
        bits += RollbackInput_CodeWidth(code);
        MainLogConsole.Output("Pushing '%s' with keycode '%d' to input definition, size %d bits.\n", label, code, bits);
        entries.push_back({label, code});
    };
    const PropertyMap* map = definition->properties;
    // The map's slots are walked in storage order with the empty ones skipped; that order does not
    // matter, as the entries are sorted below.
    for (int s = 0; s < map->Capacity(); ++s) {
        if (!map->IsOccupied(s)) continue;
        const char* label = Variable_GetName(map->KeyAt(s));
        const RValue* value = map->ValueAt(s);
        const uint32_t kind = value->kind & RVALUE_KIND_MASK;
        if (kind == VALUE_REAL) {
            add(label, Double_TruncToInt32(value->val));
        } else if (kind == VALUE_ARRAY && value->arr != nullptr) {
            // Each code of an array becomes an entry of its own under the same label; OnceMembers
            // merges them again when the struct is built.
            for (int32_t k = 0; k < value->arr->length; ++k) {
                const RValue& element = value->arr->items[k];
                if ((element.kind & RVALUE_KIND_MASK) == VALUE_REAL)
                    add(label, Double_TruncToInt32(element.val));
                else
                    ReportRuntimeError("Input definition with label %s is not a real value or array of reals.", label);
            }
        } else {
            ReportRuntimeError("Input definition with label %s is not a real value or array of reals.", label);
        }
    }
    const int32_t size = (bits + 7) / 8;
    // The limit of 30 bytes is 240 bits: 240 still fits, while 241 rounds up to 31 bytes and is
    // refused.
    if (size > kRollbackInputMaxBytes) {
        ReportRuntimeError("Input definition needs %d bytes, more than the %d a player's input can hold.", size,
                           kRollbackInputMaxBytes);
        return;
    }
    // The order decides each entry's bit position. Sorting by code makes the layout depend on the
    // set of codes alone, so players with the same definition read each other's bytes alike.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.code < b.code; });
    State().entries = std::move(entries);
    State().size = size;
}

void RollbackInput_DefineMock(int32_t player, CManagedObject* definition) {
    if (definition == nullptr || definition->properties == nullptr) {
        ReportRuntimeError("Empty mock input definition for player_id %d.", player);
        return;
    }
    std::vector<RollbackInputEntry> entries;
    const PropertyMap* map = definition->properties;
    for (int s = 0; s < map->Capacity(); ++s) {
        if (!map->IsOccupied(s)) continue;
        const char* label = Variable_GetName(map->KeyAt(s));
        const RValue* value = map->ValueAt(s);
        if ((value->kind & RVALUE_KIND_MASK) != VALUE_REAL) ReportRuntimeError("Mock definition contains non-real value.");
        const int32_t code = Double_TruncToInt32(RValue_ToReal(value));
        MainLogConsole.Output("Pushing '%s' with keycode '%d' to mock input definition for player_id %d.\n", label, code,
                              player);
        entries.push_back({label, code});
    }
    // Replaces the player's earlier mock entries as a whole. The id is not checked here;
    // BuildStruct looks the entries up only for a player in range.
    State().mocks[player] = std::move(entries);
}

void RollbackInput_SetDefault() {
    InputState& s = State();
    // Any entries already there win, so this can be called after the game's own definition without
    // harming it.
    if (!s.entries.empty()) return;
    s.entries = {{"w", 87},    {"a", 65},  {"s", 83},    {"d", 68},   {"z", 90},    {"x", 88},
                 {"c", 67},    {"space", 32}, {"up", 38}, {"left", 37}, {"down", 40}, {"right", 39}};
    // Needed for the same bit order as a given definition: space (32) lands on bit 0 and z (90) on
    // bit 11, which makes 2 bytes.
    std::sort(s.entries.begin(), s.entries.end(), [](const auto& a, const auto& b) { return a.code < b.code; });
    s.size = SizeOf(s.entries);
}

const std::vector<RollbackInputEntry>& RollbackInput_Entries() { return State().entries; }
int32_t RollbackInput_Size() { return State().size; }
int32_t RollbackInput_PlayerCount() { return State().players; }

// Call it after the definition is settled, as the block sizes come from the current size. Calling
// it again with the same size and player count changes nothing in the blocks; a different count
// starts the flat blocks from zeros, while the players that remain keep their own blocks.
void RollbackInput_Allocate(int32_t players) {
    InputState& s = State();
    s.players = std::max(players, 0);
    const size_t size = static_cast<size_t>(s.size);
    Resize(s.local, size);
    s.current.resize(static_cast<size_t>(s.players));
    s.previous.resize(static_cast<size_t>(s.players));
    for (auto& block : s.current) Resize(block, size);
    for (auto& block : s.previous) Resize(block, size);
    Resize(s.flatCurrent, size * static_cast<size_t>(s.players));
    Resize(s.flatPrevious, size * static_cast<size_t>(s.players));
}

const uint8_t* RollbackInput_PackLocal(int32_t* size) {
    InputState& s = State();
    // Clears the last call's bits, which PutBits would otherwise leave set after a key is let go.
    s.local.assign(static_cast<size_t>(s.size), 0);
    int32_t at = 0;
    for (const RollbackInputEntry& e : s.entries) {
        const int32_t width = RollbackInput_CodeWidth(e.code);
        PutBits(s.local, at, SourceValue(e.code), width);
        at += width;
    }
    *size = static_cast<int32_t>(s.local.size());
    return s.local.data();
}

// The pointer goes straight into the block, so it is good only until the block is resized or
// forgotten; before the first Allocate the size is 0.
uint8_t* RollbackInput_FlatCurrent(int32_t* size) {
    *size = static_cast<int32_t>(State().flatCurrent.size());
    return State().flatCurrent.data();
}

uint8_t* RollbackInput_FlatPrevious(int32_t* size) {
    *size = static_cast<int32_t>(State().flatPrevious.size());
    return State().flatPrevious.data();
}

// Run it once per simulated frame, after the flat current block is filled and before game code
// asks for input. A second run on the same frame would make previous equal to current, and every
// pressed and released flag would vanish.
void RollbackInput_Distribute() {
    InputState& s = State();
    const size_t size = static_cast<size_t>(s.size);
    for (size_t k = 0; k < s.current.size(); ++k) {
        const size_t at = k * size;
        // A definition changed since the last Allocate can make the size larger than the blocks
        // were cut for. Players that no longer fit keep their old blocks; with 2 bytes each,
        // player 1 needs bytes 2 and 3.
        if (at + size > s.flatCurrent.size() || at + size > s.flatPrevious.size()) break;
        // Taken from the flat block and not from s.current, because the flat one belongs to the
        // saved state. After a load it holds the input before the restored frame, whereas
        // s.current still holds that of the last frame simulated.
        s.previous[k].assign(s.flatPrevious.begin() + static_cast<std::ptrdiff_t>(at),
                             s.flatPrevious.begin() + static_cast<std::ptrdiff_t>(at + size));
        s.current[k].assign(s.flatCurrent.begin() + static_cast<std::ptrdiff_t>(at),
                            s.flatCurrent.begin() + static_cast<std::ptrdiff_t>(at + size));
    }
    // Must come after the loop, which still needs the older frame's bytes.
    s.flatPrevious = s.flatCurrent;
}

CManagedObject* RollbackInput_BuildStruct(int32_t player, bool mock) {
    InputState& s = State();
    CManagedObject* object = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    // The struct is made before this check so that the caller gets an object even for a bad player
    // id.
    if (player < 0 || player >= s.players || static_cast<size_t>(player) >= s.current.size()) {
        ReportRuntimeError("Input player_id %d is out of range.", player);
        return object;
    }
    const std::vector<uint8_t>& current = s.current[static_cast<size_t>(player)];
    const std::vector<uint8_t>& previous = s.previous[static_cast<size_t>(player)];
    OnceMembers members(object);
    int32_t at = 0;
    for (const RollbackInputEntry& e : s.entries) {
        const int32_t width = RollbackInput_CodeWidth(e.code);
        const uint32_t n = GetBits(current, at, width);
        // Relies on the four position codes being consecutive. The wheel codes follow them and so
        // fall to the last branch, where they get pressed and released members like a button.
        if (e.code >= kRollbackInputMouseRoomX && e.code <= kRollbackInputMouseWindowY) {
            members.Set(e.label, static_cast<float>(width == 32 ? static_cast<int32_t>(n) : static_cast<int32_t>(n)));
        } else if (IsAnalog(e.code)) {
            members.Set(e.label, static_cast<float>(n) / 250.0f);
        } else if (IsAxis(e.code)) {
            members.Set(e.label, static_cast<float>(n) / 500.0f * 2.0f - 1.0f);
        } else {
            const uint32_t p = GetBits(previous, at, width);
            members.Set(e.label, static_cast<float>(n));
            // Compares this frame's bit with the one before: 0 then 1 is pressed, 1 then 0 is
            // released, and a key held through both is neither.
            members.Set(e.label + "_pressed", n == 1 && p == 0 ? 1.0f : 0.0f);
            members.Set(e.label + "_released", n == 0 && p == 1 ? 1.0f : 0.0f);
        }
        at += width;
    }
    // Comes after the decoding so that mock values win over what the session delivered for the
    // same label.
    if (mock) {
        auto found = s.mocks.find(player);
        if (found != s.mocks.end())
            for (const RollbackInputEntry& e : found->second) SetMock(object, e);
    }
    return object;
}

// With the player count at 0, BuildStruct reports every player as out of range until the next
// Allocate. Entries and size stay, so a new session can allocate at once.
void RollbackInput_Reset() {
    InputState& s = State();
    s.mocks.clear();
    s.current.clear();
    s.previous.clear();
    s.players = 0;
}

// Leaves no entries, so SetDefault applies again in the next game. Pointers handed out earlier
// into the blocks are no longer valid.
void RollbackInput_Forget() { State() = InputState{}; }
