// The bytecode verifier. The VM stack is untyped: each instruction reads what lies at the stack
// pointer as the kinds and sizes its word declares. Before any code of an entry runs, a forward
// pass over every path from its start proves that they are there: it follows the layout of the
// frame's stack (the kinds of the values between the frame's marker and the stack pointer) through
// each instruction, checks that the instruction finds the values it takes, and that paths that
// meet bring the same layout. An entry it cannot prove so is refused, with where and why; after
// it, no instruction reads a value as a kind it is not, and no instruction takes more values than
// its frame holds (calls, dup, the stack shuffle, "with" frames included).
//
// The layouts also tell an unwinding what each frame holds (VM_Unwind.h), and the try support
// whether a catch may resume where a try says (the resumed stack must be the try's own).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The kinds of values a layout holds.
namespace vmkind {
constexpr char kWord = 'i';           // a 4-byte number
constexpr char kHolderKind = 'k';     // a 4-byte constant -9: a variable access taking it pops a holder
constexpr char kContainerKind = 'K';  // a 4-byte constant -10: ... a container and a key
constexpr char kWide = 'd';           // an 8-byte number
constexpr char kString = 's';         // an 8-byte string reference
constexpr char kValue = 'v';          // a whole value (16 bytes)
constexpr char kWith = 'w';           // the environment frame of a "with" (its size is the frame's own)
}  // namespace vmkind

// Bytes a value of the kind takes on the stack; 0 for a "with" frame, whose size is its own.
int32_t VM_KindSize(char kind);

// What verification found of one prepared block: the layout in front of every instruction that a
// verified entry reaches. Entries that share the block share it, so an instruction that two entries
// reach must find the same layout from both; an instruction whose layout is the empty one may then
// start an entry of its own. Layouts are nodes of a tree (a layout is its parent plus the value on
// top), so equal layouts are equal ids.
class VMVerifiedCode {
public:
    static constexpr int32_t kUnverified = -1;
    static constexpr int32_t kEmpty = 0;
    // No frame's code keeps more values than this on the stack at once.
    static constexpr int32_t kMaxDepth = 4096;

    explicit VMVerifiedCode(int32_t instructionCount);
    // Keeps the layout ids in `before` (instructionCount + 1 entries that the caller owns and
    // outlives this), so a prepared block holds them with its other tables.
    VMVerifiedCode(int32_t instructionCount, int32_t* before);
    ~VMVerifiedCode();
    VMVerifiedCode(const VMVerifiedCode&) = delete;
    VMVerifiedCode& operator=(const VMVerifiedCode&) = delete;

    // Verifies the entry that starts at byte offset `start` of the prepared block (its instruction
    // numbers by word in `offsets`). False with the reason in `error`, and then nothing of this
    // pass stays recorded.
    bool VerifyEntry(const uint8_t* bytecode, int32_t length, const int32_t* offsets, int32_t start, char* error,
                     size_t errorSize);
    // The reason an earlier verification of that start failed, or null.
    const char* FailureOf(int32_t start) const;

    // Layout ids by instruction number (kUnverified where no verified entry reaches).
    const int32_t* Layouts() const { return m_before; }
    int32_t LayoutBefore(int32_t instruction) const;

    int32_t Depth(int32_t layout) const { return m_nodes[layout].depth; }
    int32_t Parent(int32_t layout) const { return m_nodes[layout].parent; }
    char Top(int32_t layout) const { return m_nodes[layout].kind; }
    // The layout with `kind` pushed on `layout`, or -1 when no verified path makes it.
    int32_t FindChild(int32_t layout, char kind) const;
    // A layout's values, the frame's first value first.
    std::string Kinds(int32_t layout) const;

    // How many values the instruction takes from the top of the stack laid out as `layout` (one
    // that verification gave it): its operands. -1 when it cannot run on that stack.
    int32_t Consumed(uint32_t word, const uint8_t* operand, int32_t layout);

    // Used by the pass.
    int32_t Child(int32_t layout, char kind);

private:
    struct Node {
        int32_t parent;
        int32_t depth;
        char kind;
        int32_t children[7];
    };
    // Compiled code keeps a few values on the stack: most blocks need no more layouts than the
    // object holds itself, and only the others take nodes from the heap.
    static constexpr int32_t kInlineNodes = 12;

    void AddNode(const Node& node);

    Node* m_nodes;
    int32_t m_nodeCount;
    int32_t m_nodeCapacity;
    int32_t m_count;  // entries of m_before
    int32_t* m_before;
    bool m_ownsBefore;
    Node m_inline[kInlineNodes];
    std::vector<std::pair<int32_t, std::string>> m_failures;
};

// The catch and finally offsets (-1 for none) that the try begun by the call at byte offset `call`
// resumes at, when the code gives them as constants: the only tries whose catch and finally
// verification follows. False for any other instruction. `offsets` as for VerifyEntry.
bool VM_TryResumeTargets(const uint8_t* bytecode, const int32_t* offsets, int32_t call, int32_t* catchOffset,
                         int32_t* finallyOffset);

// How many values the instruction takes from the top of a stack laid out as `kinds` (the frame's
// first value first): its operands. -1 when it cannot run on that stack.
int32_t VM_VerifyConsumed(uint32_t word, const uint8_t* operand, const std::string& kinds);

