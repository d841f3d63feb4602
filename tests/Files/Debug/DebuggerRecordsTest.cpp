// The debugger's requests answered inside a running game: pages of containers and buffers, the
// game description's framing, the breakpoint table and damaged requests.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Files/Code/Interpreter/Code_Main.h"
#include "Files/Code/Interpreter/VMBuffer.h"
#include "Files/Code/Interpreter/VM_Debug.h"
#include "Files/Debug/Run/Debug_Link.h"
#include "Files/Networking/Networking_Protocol.h"
#include "support/ScriptGame.h"

namespace {

// Builds a packet as a debugger sends it: four 32-bit words in the host's byte order, then the
// payload. The third word counts the head as well, so a payload of 16 bytes gives 32.
std::vector<uint8_t> Request(uint32_t command, const std::vector<uint8_t>& payload = {}) {
    std::vector<uint8_t> p(16);
    const uint32_t head[4] = {kNetDebugMagic, 44, static_cast<uint32_t>(16 + payload.size()), command};
    std::memcpy(p.data(), head, 16);
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

// Collects a payload through chained calls. Nothing is padded, so after a text the next word may
// lie at any byte offset.
struct Words {
    std::vector<uint8_t> bytes;
    Words& U32(uint32_t v) {
        const auto* b = reinterpret_cast<const uint8_t*>(&v);
        bytes.insert(bytes.end(), b, b + 4);
        return *this;
    }
    Words& S32(int32_t v) { return U32(static_cast<uint32_t>(v)); }
    // A text as the debugger sends it: its length with the zero, the bytes, the zero.
    Words& Str(const std::string& s) {
        // "w" is sent as the length 2, then 'w' and 0: six bytes in all.
        U32(static_cast<uint32_t>(s.size() + 1));
        bytes.insert(bytes.end(), s.begin(), s.end());
        bytes.push_back(0);
        return *this;
    }
};

// Sends the packet; the replies it caused, and whether it was read as whole.
struct Answer {
    // False when the packet was refused. A command that is merely unknown leaves it true with no
    // replies.
    bool ok = false;
    std::vector<std::vector<uint8_t>> replies;
    // Reads one 32-bit word. The copy lets the offset be unaligned; a reply that does not exist
    // throws, while the offset must leave four bytes within the reply.
    uint32_t At(size_t reply, size_t offset) const {
        uint32_t v = 0;
        std::memcpy(&v, replies.at(reply).data() + offset, 4);
        return v;
    }
};
// Runs the packet through the request handler directly, with no socket. The callback captures
// nothing and reaches the Answer through the user pointer; it copies the bytes of each reply, so
// they can be read after the call.
Answer Send(const std::vector<uint8_t>& packet) {
    Answer a;
    a.ok = Debug_ProcessPacket(packet.data(), static_cast<int32_t>(packet.size()),
                               [](const uint8_t* bytes, size_t length, void* user) {
                                   static_cast<Answer*>(user)->replies.emplace_back(bytes, bytes + length);
                               },
                               &a);
    return a;
}

// Plays a game whose Create event makes the containers and buffers below, and runs `check` in
// its second frame.
void WithContainers(const std::function<void()>& check) {
    // The checks need a live game: containers, buffers and bytecode addresses exist only while it
    // runs, so `check` is called from the frame callback and not after Run.
    mbtest::ScriptGame game;
    mbtest::Script& create = game.Create();
    create.Call("list", "ds_list_create");
    // Twelve calls of ten values each fill the list with 0 to 119, the total of 120 that the page
    // checks expect.
    for (int i = 0; i < 12; ++i) {
        std::vector<mbtest::ScriptArg> args = {mbtest::V("list")};
        for (int k = 0; k < 10; ++k) args.push_back(mbtest::N(i * 10 + k));
        create.Call("", "ds_list_add", args);
    }
    // More instructions than the breakpoint table has entries.
    create.Call("spare", "ds_list_create");
    // Together with the first list's loop this makes 24 calls of 11 arguments, 264 in all, which
    // is already more than the table's 256 entries.
    for (int i = 0; i < 12; ++i) {
        std::vector<mbtest::ScriptArg> args = {mbtest::V("spare")};
        for (int k = 0; k < 10; ++k) args.push_back(mbtest::N(k));
        create.Call("", "ds_list_add", args);
    }
    // 400 cells against 420: the two grids lie on either side of the limit for sending a grid
    // whole.
    create.Call("small", "ds_grid_create", {mbtest::N(20), mbtest::N(20)});
    create.Call("large", "ds_grid_create", {mbtest::N(21), mbtest::N(20)});
    // With blocks of 1024 bytes, 3000 ends in a partial block of 952 and 3072 is exactly three
    // blocks.
    create.Call("b3000", "buffer_create", {mbtest::N(3000), mbtest::N(0), mbtest::N(1)});
    create.Call("b3072", "buffer_create", {mbtest::N(3072), mbtest::N(0), mbtest::N(1)});
    create.Show(mbtest::V("list")).Show(mbtest::V("small")).Show(mbtest::V("large"));
    create.Show(mbtest::V("b3000")).Show(mbtest::V("b3072"));
    bool ran = false;
    mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().Frames(2).NoWindow().BeforeFrame([&](int64_t frame) {
        if (frame != 1) return;
        ran = true;
        check();
    }));
    // Without this a game that ended before its second frame would pass with none of the checks
    // run.
    ASSERT_TRUE(ran);
    // The ids the checks assume.
    EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{"> ref ds_list 0", "> ref ds_grid 0", "> ref ds_grid 1",
                                                        "> ref buffer 0", "> ref buffer 1"}));
}

TEST(DebuggerRecords, ContainerAndBufferPagesStopAtTheirLimits) {
    WithContainers([] {
        struct Case {
            const char* name;
            int32_t kind, index, start;
            uint32_t total, sent;  // the range header; for grids: columns at offset 8
        } cases[] = {
            {"list from start -1: too large to send whole", 0, 0, -1, 120, 0},
            {"list from 100: the last 20", 0, 0, 100, 120, 20},
            {"list from 0: at most 50", 0, 0, 0, 120, 50},
            {"list from past its end: nothing", 0, 0, 130, 120, 0},
            {"20 x 20 grid from -1: every column", 5, 0, -1, 20, 20},
            {"21 x 20 grid from -1: no column", 5, 1, -1, 21, 0},
            {"grid column past its width: none", 5, 0, 20, 20, 0},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // Command 13 takes a count of ranges, then kind, index and start for each; one range
            // is asked for here.
            const Answer a = Send(Request(13, Words().U32(1).U32(static_cast<uint32_t>(c.kind)).S32(c.index).S32(c.start).bytes));
            ASSERT_TRUE(a.ok);
            ASSERT_EQ(a.replies.size(), 1u);
            // Header (12), count, kind, index, start, then the page.
            EXPECT_EQ(a.At(0, 12), 1u);
            // A start of -1 asks for the whole container and comes back as 0, even when nothing is
            // sent.
            EXPECT_EQ(a.At(0, 24), static_cast<uint32_t>(c.start < 0 ? 0 : c.start));
            EXPECT_EQ(a.At(0, 28), c.total);
            // For a grid the number of columns sent lies one word later than a list's number of
            // elements.
            EXPECT_EQ(a.At(0, c.kind == 5 ? 36 : 32), c.sent);
        }
        // No list has the id 77: it is still answered, with all bits set where the total would be.
        const Answer missing = Send(Request(13, Words().U32(1).U32(0).S32(77).S32(0).bytes));
        EXPECT_EQ(missing.At(0, 28), 0xFFFFFFFFu);

        struct BufferCase {
            const char* name;
            int32_t index;
            uint32_t block, size, offset, length;
        } buffers[] = {
            {"3000 bytes, block 5: the last block", 0, 5, 3000, 2048, 952},
            {"3072 bytes, block 3: the last whole block", 1, 3, 3072, 2048, 1024},
            {"3000 bytes, block 1", 0, 1, 3000, 1024, 1024},
        };
        // A block past the end is brought back to the last one that holds data. Block 3 of 3072
        // bytes would start right at the end, so block 2 is sent, from 2048; block 5 of 3000 bytes
        // also becomes block 2, with 3000 - 2048 = 952 bytes.
        for (const BufferCase& c : buffers) {
            SCOPED_TRACE(c.name);
            const Answer a = Send(Request(16, Words().U32(1).S32(c.index).U32(c.block).bytes));
            ASSERT_TRUE(a.ok);
            EXPECT_EQ(a.At(0, 16), static_cast<uint32_t>(c.index));
            EXPECT_EQ(a.At(0, 20), c.size);
            EXPECT_EQ(a.At(0, 36), c.offset);
            EXPECT_EQ(a.At(0, 40), c.length);
            // The data follows a header of 44 bytes without padding: 996 bytes for the partial
            // block.
            EXPECT_EQ(a.replies[0].size(), 44u + c.length);
        }
        EXPECT_EQ(Send(Request(16, Words().U32(1).S32(9).U32(0).bytes)).At(0, 20), 0xFFFFFFFFu);
    });
}

TEST(DebuggerRecords, DamagedRequestsAreRefusedAndUnknownCommandsIgnored) {
    WithContainers([] {
        struct Case {
            const char* name;
            std::vector<uint8_t> packet;
            bool ok;
            size_t replies;
        } cases[] = {
            {"a count of more ids than the packet holds", Request(7, Words().U32(3).S32(1).bytes), false, 0},
            {"a breakpoint list cut short", Request(9, Words().U32(1).U32(0).bytes), false, 0},
            {"a watch whose variable offset lies past its code",
             Request(10, Words().U32(1).U32(1).Str("w").U32(8).U32(0xC0000000u).U32(0).U32(1).Str("x")
                             .U32(1).U32(0).U32(8).U32(0).U32(0).U32(0).bytes),
             false, 0},
            {"command 5", Request(5), true, 0},
            {"command 22", Request(22), true, 0},
            {"command 0", Request(0), true, 0},
            {"the second header word not 44", [] {
                 // Only the low byte of the second word changes, from 44 to 45; size and payload
                 // stay valid, so the refusal can come from that word alone.
                 std::vector<uint8_t> p = Request(1, Words().U32(1).U32(0).bytes);
                 p[4] = 45;
                 return p;
             }(), false, 0},
            {"a batch holding a batch stops there", Request(19, Words().U32(2).U32(19).U32(1).U32(1).U32(0).bytes), true, 1},
        };
        // The watch's code is 8 bytes long, so its variable offset of 8 is the first one outside
        // it.
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const Answer a = Send(c.packet);
            EXPECT_EQ(a.ok, c.ok);
            EXPECT_EQ(a.replies.size(), c.replies);
        }
    });
}

TEST(DebuggerRecords, TheGameDescriptionIsFramedAndTaggedAsTheDebuggerReadsIt) {
    WithContainers([] {
        const Answer a = Send(Request(2));
        ASSERT_TRUE(a.ok);
        ASSERT_EQ(a.replies.size(), 1u);
        const std::vector<uint8_t>& r = a.replies[0];
        EXPECT_EQ(a.At(0, 0), kNetDebugMagic);
        // The length word covers the whole reply, its own header included.
        EXPECT_EQ(a.At(0, 4), r.size());
        EXPECT_EQ(a.At(0, 8), 2u);
        // The version section's tag reads "VER_" backwards on the wire, then format 18.
        EXPECT_EQ(std::vector<uint8_t>(r.begin() + 12, r.begin() + 16), (std::vector<uint8_t>{0x5F, 0x52, 0x45, 0x56}));
        EXPECT_EQ(a.At(0, 16), 18u);
    });
}

TEST(DebuggerRecords, TheBreakpointTableKeepsOneEntryAnAddressAndRefusesWhatIsNoInstruction) {
    WithContainers([] {
        // The instance's Create event: its first instructions are whole words.
        CCode* code = Code_FirstEntry();
        while (code != nullptr && (code->buffer == nullptr || code->buffer->length < 16)) code = code->next;
        // At least 16 bytes of code keep both `start` and `start + 2` inside the entry.
        ASSERT_NE(code, nullptr);
        // Breakpoints are keyed by the address of the loaded bytecode, not by an offset in the
        // code entry.
        const uint64_t start = reinterpret_cast<uintptr_t>(code->buffer->bytecode);
        const uint8_t first[] = {1, 2, 3, 4};
        const uint8_t second[] = {9};
        // The table outlives a single game, so the counts below need it emptied first.
        VM_ClearBreakpoints();
        EXPECT_EQ(VM_AddBreakpoint(start, first, 4), VMBreakpointResult::Added);
        EXPECT_EQ(VM_AddBreakpoint(start, second, 1), VMBreakpointResult::AlreadySet);
        ASSERT_NE(VM_FindBreakpoint(start), nullptr);
        // The length is still 4: the second condition did not replace the first.
        EXPECT_EQ(VM_FindBreakpoint(start)->conditionLength, 4);
        // Two bytes on is the middle of the first instruction; the next address tried belongs to a
        // local variable, outside all bytecode.
        EXPECT_EQ(VM_AddBreakpoint(start + 2, nullptr, 0), VMBreakpointResult::NotAnInstruction);
        EXPECT_EQ(VM_AddBreakpoint(reinterpret_cast<uintptr_t>(&start), nullptr, 0), VMBreakpointResult::NotAnInstruction);
        EXPECT_EQ(VM_BreakpointCount(), 1);
        EXPECT_TRUE(VM_RemoveBreakpoint(start));
        EXPECT_FALSE(VM_RemoveBreakpoint(start));
        // The table holds 256: every instruction start of the game's code, until it is full.
        int32_t added = 0;
        VMBreakpointResult last = VMBreakpointResult::Added;
        for (CCode* c = Code_FirstEntry(); c != nullptr && last != VMBreakpointResult::TableFull; c = c->next) {
            if (c->buffer == nullptr || c->buffer->bytecode == nullptr) continue;
            const uint64_t base = reinterpret_cast<uintptr_t>(c->buffer->bytecode);
            // Steps by words, so an address may fall on an instruction's operand. Such an address
            // is refused and not counted, and the walk goes on.
            for (int32_t at = 0; at < c->buffer->length; at += 4) {
                last = VM_AddBreakpoint(base + static_cast<uint64_t>(at), nullptr, 0);
                if (last == VMBreakpointResult::Added) ++added;
                // Leaves at once so that `last` keeps TableFull, which also ends the outer loop.
                if (last == VMBreakpointResult::TableFull) break;
            }
        }
        EXPECT_EQ(added, VM_BREAKPOINT_COUNT);
        EXPECT_EQ(last, VMBreakpointResult::TableFull);
        // Empties the table while the game still runs, so no entry is left pointing at its
        // bytecode.
        VM_ClearBreakpoints();
        EXPECT_EQ(VM_BreakpointCount(), 0);
    });
}

}  // namespace
