/*
 * Measures where frame time goes, as a tree of call paths with a call count and microseconds per
 * node. Begin steps down to a child of the current node and pushes a scope; End pops it, adds the
 * elapsed time and steps back up. StartFrame decides whether a frame is measured, and EndFrame
 * adds it to the totals. The results leave through Serialise, which then empties the tree, or as a
 * text report through Dump, which keeps it. All of it shares one state without a lock, so the
 * calls must come from one thread.
 */
#include "Files/Debug/Profiler/Profiler.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Files/Base/Console.h"
#include "Files/IO/Base/LoadSave.h"
#include "Platform/Timing.h"

// StartFrame turns this on, and disabling or pausing turns it off at once. Begin and End do not
// test it, so that is up to their callers.
bool g_ProfilerActive = false;

namespace {

// Indexed by section id, so the order must follow the PROFILE_ section values. A name left out
// would shift those after it and leave a null at the end.
constexpr const char* kSectionNames[PROFILE_SECTION_COUNT] = {
    "HandleCollision", "Collision_Instance", "Compute_BoundingBox", "PreciseCollision", "HandleStep",
    "HandleInstanceMovement", "PhysicsWorldUpdate", "UpdateActiveLists", "HandleAlarm", "HandleMouse",
    "HandleOther", "ParticleSystem_UpdateAll", "DrawRoom", "DrawTheRoom", "GraphicsFlush", "SpriteDraw",
    "SpriteDrawSimple", "SoundTick", "ProcessMessages", "Mainloop_Process", "RoomSpeedSync", "DoAStep",
    "RoundTrip", "ProfileCode", "TickDebugger", "Start_Frame", "End_Frame"};

struct Scope {
    // The node is an index and not a pointer, because the node array moves when it grows.
    int32_t kind, id, node;
    uint64_t start;
    // A frame's scope: its run and its place in it (null for any other scope).
    const void* run = nullptr;
    int64_t frame = 0;
};

struct State {
    bool initialised = false, enabled = false, paused = false, inFrame = false, dump = false;
    // Time spent in Begin's own bookkeeping during this frame. It is subtracted from clock
    // readings so that it does not count as measured time.
    uint64_t overhead = 0, previousOverhead = 0;
    std::vector<Scope> stack;
    std::vector<ProfileNode> nodes;
    // Index of the node new scopes are added under; 0, the root, when none is open.
    int32_t current = 0;
    int32_t frames = 0;
    // A frame start of 0 means that the frame before was not measured.
    uint64_t frameStart = 0, frameTotal = 0, frameToFrame = 0;
    uint64_t stepStart = 0, lastStep = 0, stepTotal = 0;
    int32_t stepDepth = 0;
    std::string dumpPath;
    int32_t interval = 0;
    // 0 until the first measured frame has ended.
    uint64_t lastDump = 0;
    ProfilerNames names;
    std::vector<std::string> codeNames;
    bool codeNamesBuilt = false;
};
State s;

uint64_t Clock() { return static_cast<uint64_t>(Timing_Time()); }

// The kind takes the top 4 bits and the id the lower 28: kind 2 with id 5 gives 0x20000005.
// RowName and Serialise take it apart the same way.
uint32_t KeyOf(int32_t kind, int32_t id) {
    return static_cast<uint32_t>(kind) << 28 | (static_cast<uint32_t>(id) & 0x0FFFFFFFu);
}

// Leaves a lone root at index 0, which FindOrAddChild relies on. The stack is emptied as well,
// since its scopes refer to nodes by index.
void ClearTree() {
    s.stack.clear();
    s.stack.reserve(10);
    s.nodes.clear();
    s.nodes.reserve(128);
    s.nodes.push_back(ProfileNode{0, 0, 0, -1, -1});
    s.current = 0;
}

// The child of the current node with this key, added when there is none.
int32_t FindOrAddChild(int32_t kind, int32_t id) {
    const uint32_t key = KeyOf(kind, id);
    int32_t last = -1;
    // Walks the sibling chain and remembers its end, so a new child is appended and siblings keep
    // the order of their first call.
    for (int32_t at = s.nodes[static_cast<size_t>(s.current)].firstChild; at >= 0;
         at = s.nodes[static_cast<size_t>(at)].nextSibling) {
        if (s.nodes[static_cast<size_t>(at)].key == key) return at;
        last = at;
    }
    const auto added = static_cast<int32_t>(s.nodes.size());
    // Growing moves the nodes, so a reference to one does not outlive this call; indices do.
    if (s.nodes.size() + 1 >= s.nodes.capacity()) s.nodes.reserve(s.nodes.capacity() * 2);
    s.nodes.push_back(ProfileNode{key, 0, 0, -1, -1});
    if (last < 0)
        s.nodes[static_cast<size_t>(s.current)].firstChild = added;
    else
        s.nodes[static_cast<size_t>(last)].nextSibling = added;
    return added;
}

// Lowest byte first, whatever the machine's own order: 0x01020304 goes out as 04 03 02 01.
void Put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutF32(std::vector<uint8_t>& out, float f) {
    uint32_t bits;
    // Copies the bit pattern; a cast would convert the value to an integer.
    std::memcpy(&bits, &f, 4);
    Put32(out, bits);
}

void Line(FILE* file, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Line(FILE* file, const char* format, ...) {
    // Text beyond 1022 characters is cut off, and the line break is still added.
    char text[1023];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::fputs(text, file);
    std::fputc('\n', file);
}

void BuildCodeNames() {
    if (s.codeNamesBuilt) return;
    // Asked for once after each Init, when the first report needs the names.
    s.codeNamesBuilt = true;
    s.codeNames.clear();
    if (s.names.codeNames != nullptr) s.names.codeNames(s.codeNames);
}

std::string RowName(uint32_t key) {
    const int32_t kind = static_cast<int32_t>(key >> 28);
    const int32_t id = static_cast<int32_t>(key & 0x0FFFFFFFu);
    if (kind == PROFILE_SECTION) {
        char text[260];
        // At most 255 characters of the name, two brackets and the terminator fit in the 260
        // bytes.
        std::snprintf(text, sizeof text, "[%.255s]", Profiler_SectionName(id));
        return text;
    }
    // An id past the list, or one with an empty name, falls through to the placeholder.
    if (kind == PROFILE_CODE && id < static_cast<int32_t>(s.codeNames.size()) &&
        !s.codeNames[static_cast<size_t>(id)].empty())
        return s.codeNames[static_cast<size_t>(id)];
    if (kind == PROFILE_BUILTIN && s.names.builtinCount != nullptr && id < s.names.builtinCount()) {
        const char* name = s.names.builtinName != nullptr ? s.names.builtinName(id) : nullptr;
        if (name != nullptr) return name;
    }
    return "<?>";
}

}  // namespace

const char* Profiler_SectionName(int32_t section) {
    return section >= 0 && section < PROFILE_SECTION_COUNT ? kSectionNames[section] : "<?>";
}

namespace Profiler {

// Without a dump path this does not switch profiling on; that is left to SetEnabled. Measuring
// itself begins at a later StartFrame.
void Init(const char* dumpPath, int32_t intervalSeconds, const ProfilerNames& names) {
    s.initialised = true;
    s.frames = 0;
    s.frameTotal = s.frameToFrame = s.stepTotal = 0;
    ClearTree();
    g_ProfilerActive = false;
    s.names = names;
    s.codeNames.clear();
    s.codeNamesBuilt = false;
    s.interval = intervalSeconds;
    s.lastDump = 0;
    if (dumpPath != nullptr && dumpPath[0] != '\0') {
        s.enabled = true;
        s.dump = true;
        s.dumpPath = dumpPath;
    }
}

// Returns the stack depth from before the push. Passing it to EndTo closes this scope and
// everything opened inside it.
int32_t Begin(int32_t kind, int32_t id) {
    const uint64_t t0 = Clock();
    const auto depth = static_cast<int32_t>(s.stack.size());
    const int32_t node = FindOrAddChild(kind, id);
    s.current = node;
    // Uses the overhead from before this call, so this call's own cost is taken off again when End
    // reads the clock.
    s.stack.push_back(Scope{kind, id, node, t0 - s.overhead});
    const uint64_t t1 = Clock();
    s.overhead += t1 - t0;
    return depth;
}

// Negative depths are raised to 0. End does nothing on an empty stack, so the loop would otherwise
// not finish.
void EndTo(int32_t depth) {
    while (static_cast<int32_t>(s.stack.size()) > std::max(depth, 0)) End();
}

// Opens a code scope and tags it with its run and frame, so that EndFrameOf can find it later
// without a depth.
void BeginFrame(int32_t codeIndex, const void* run, int64_t frame) {
    Begin(PROFILE_CODE, codeIndex);
    s.stack.back().run = run;
    s.stack.back().frame = frame;
}

void EndFrameOf(const void* run, int64_t frame) {
    // Normally the innermost scope; scopes above it were left behind by frames that an exception
    // took away, and close with it. A frame entered while nothing was measured has no scope.
    for (size_t i = s.stack.size(); i-- > 0;) {
        if (s.stack[i].run == run && s.stack[i].frame == frame) {
            // Closes the matching scope too, not just those above it. If none matches, the stack
            // stays as it is.
            EndTo(static_cast<int32_t>(i));
            return;
        }
    }
}

void End() {
    // A scope opened before the stack was emptied (a debugger that switched profiling while a
    // built-in waited) finds nothing to close.
    if (s.stack.empty()) return;
    // The same corrected clock as in Begin. A scope opened at 1000 with 10 of overhead starts at
    // 990; if Begin calls then cost 3 more, closing at 1100 reads 1087, giving 97 instead of 100.
    const uint64_t t = Clock() - s.overhead;
    const Scope scope = s.stack.back();
    s.stack.pop_back();
    const auto elapsed = static_cast<uint32_t>(t - scope.start);
    if (scope.node >= 0 && scope.node < static_cast<int32_t>(s.nodes.size())) {
        ProfileNode& node = s.nodes[static_cast<size_t>(scope.node)];
        node.calls += 1;
        // The time includes that of nested scopes, which is counted in their own nodes as well.
        node.time += elapsed;
    }
    s.current = s.stack.empty() ? 0 : s.stack.back().node;
}

void StartFrame() {
    if (!s.initialised || !s.enabled || s.paused) {
        g_ProfilerActive = false;
        // Makes the next measured frame skip its frame-to-frame time, which would otherwise
        // include the whole unmeasured gap.
        s.frameStart = 0;
        return;
    }
    s.previousOverhead = s.overhead;
    // Counted anew per frame; the old figure is kept for PreviousOverhead.
    s.overhead = 0;
    s.inFrame = true;
    g_ProfilerActive = true;
    // Scopes left open by the last frame are dropped uncounted, as their start times were
    // corrected with the old overhead.
    s.stack.clear();
    s.current = 0;
    const uint64_t t = Clock();
    if (s.frameStart != 0) s.frameToFrame += t - s.frameStart;
    s.frameStart = t;
}

void EndFrame() {
    s.inFrame = false;
    // The mark above is cleared first even for an unmeasured frame, because Serialise sends no
    // data while it is set. A frame switched off midway is not counted.
    if (!g_ProfilerActive) return;
    s.frames += 1;
    const uint64_t t = Clock();
    s.frameTotal += t - s.overhead - s.frameStart;
    if (s.dump && s.interval > 0) {
        // The first measured frame just starts the interval. With an interval of 60, a report
        // follows once more than 60,000,000 microseconds have passed.
        if (s.lastDump == 0) {
            s.lastDump = t;
        } else if (t - s.lastDump > static_cast<uint64_t>(s.interval) * 1000000u) {
            // (64 bits: a long interval never wraps into a dump on every frame.)
            Dump();
            s.lastDump = t;
        }
    }
}

void BeginStep() {
    s.stepStart = Clock() - s.overhead;
    s.lastStep = 0;
    // The depth is kept so that EndStep can also close scopes left open inside the step.
    s.stepDepth = Begin(PROFILE_SECTION, PROFILE_DoAStep);
}

void EndStep() {
    EndTo(s.stepDepth);
    s.lastStep = Clock() - s.overhead - s.stepStart;
    s.stepTotal += s.lastStep;
}

// Switching off works at once, switching on at the next StartFrame, so a tree does not begin in
// mid-frame. The result tells whether measuring is running now, and can be false right after
// enabling.
bool SetEnabled(bool enabled) {
    s.enabled = enabled;
    if (!enabled) g_ProfilerActive = false;
    return g_ProfilerActive;
}

// Follows the same pattern as SetEnabled: resuming waits for the next StartFrame.
bool SetPaused(bool paused) {
    s.paused = paused;
    if (paused) g_ProfilerActive = false;
    return g_ProfilerActive;
}

// Adds time measured elsewhere as one call under the current node, without opening a scope.
void AddSample(int32_t kind, int32_t id, uint64_t micros) {
    if (!g_ProfilerActive) return;
    const int32_t saved = s.current;
    ProfileNode& node = s.nodes[static_cast<size_t>(FindOrAddChild(kind, id))];
    node.calls += 1;
    node.time += micros;
    s.current = saved;
}

void Serialise(std::vector<uint8_t>& out) {
    // In mid-frame the tree still has open scopes. A lone zero tells the reader that there is
    // nothing to take, and the data is kept.
    if (s.inFrame || s.frames == 0) {
        Put32(out, 0);
        return;
    }
    Put32(out, static_cast<uint32_t>(s.frames));
    PutF32(out, static_cast<float>(s.frameTotal) / 1000.0f);
    PutF32(out, static_cast<float>(s.stepTotal) / 1000.0f);
    PutF32(out, static_cast<float>(s.frameToFrame) / 1000.0f);
    Put32(out, static_cast<uint32_t>(s.nodes.size()));
    // The count above is written even for a lone root, whose record is left out.
    if (s.nodes.size() >= 2) {
        for (const ProfileNode& n : s.nodes) {
            // Repacks the key in decimal: kind 2 with id 37 becomes 200037. Ids must stay below
            // 100000 for the kinds to remain apart.
            Put32(out, (n.key & 0x0FFFFFFFu) + (n.key >> 28) * 100000u);
            Put32(out, static_cast<uint32_t>(n.calls));
            Put32(out, static_cast<uint32_t>(n.time));
            // A missing link, -1, goes out as 0xFFFFFFFF.
            Put32(out, static_cast<uint32_t>(n.firstChild));
            Put32(out, static_cast<uint32_t>(n.nextSibling));
        }
    }
    Put32(out, 0);
    // Each block sent therefore covers the frames since the last one.
    Reset();
}

void Reset() {
    s.frames = 0;
    s.frameTotal = s.frameToFrame = s.stepTotal = 0;
    ClearTree();
}

void Dump() {
    // Opening for writing replaces the earlier report. The totals are not reset, so a later report
    // covers the same frames and more.
    FILE* file = File_OpenUTF8(s.dumpPath.c_str(), "w");
    MainLogConsole.Output("Dumping profile data to %s\n", s.dumpPath.c_str());
    if (file == nullptr) {
        MainLogConsole.Output("...FAILED to open file\n");
        return;
    }
    BuildCodeNames();
    struct Row {
        uint32_t key;
        uint64_t calls, time;
    };
    std::vector<Row> rows;
    // Starts past the root and merges nodes with equal keys: a function reached by two paths has
    // two nodes but gets one row.
    for (size_t i = 1; i < s.nodes.size(); ++i) {
        const ProfileNode& n = s.nodes[i];
        auto found = std::find_if(rows.begin(), rows.end(), [&](const Row& r) { return r.key == n.key; });
        if (found == rows.end())
            rows.push_back(Row{n.key, n.calls, n.time});
        else
            found->calls += n.calls, found->time += n.time;
    }
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.time > b.time; });
    // A report of no frames (or of a scope never closed) shows zeros rather than NaN.
    const double frames = s.frames > 0 ? s.frames : 1;
    Line(file, "%s (%s)\n", s.names.gamePath.c_str(), "Linux");
    Line(file, "%-30s %d", "Frame Count:", s.frames);
    Line(file, "%-30s %d", "Frame total ms:", static_cast<int32_t>(static_cast<float>(s.frameTotal) / 1000.0f));
    Line(file, "%-30s %.2f", "Average frame time(ms):",
         static_cast<double>(static_cast<float>(static_cast<double>(s.frameTotal) / 1000.0 / frames)));
    Line(file, "%-30s %.2f", "Average step time(ms):",
         static_cast<double>(static_cast<float>(static_cast<double>(s.stepTotal) / 1000.0 / frames)));
    Line(file, "%s", "");
    Line(file, "%-50s %-12s %-12s %s", "CALL", "MS/FRAME", "MS/CALL", "CALLS/FRAME");
    for (const Row& r : rows) {
        // Microseconds to milliseconds: 30000 over 10 frames and 60 calls gives 3 ms per frame,
        // 0.5 ms per call and 6 calls per frame.
        const auto perFrame = static_cast<float>(static_cast<double>(r.time) / frames * 0.001);
        const auto perCall = static_cast<float>(r.calls == 0 ? 0.0 : static_cast<double>(r.time) / static_cast<double>(r.calls) * 0.001);
        const auto callsPerFrame = static_cast<float>(static_cast<double>(r.calls) / frames);
        Line(file, "%-50s %-12.3f %-12.3f %.3f", RowName(r.key).c_str(), static_cast<double>(perFrame),
             static_cast<double>(perCall), static_cast<double>(callsPerFrame));
    }
    std::fclose(file);
}

void DumpIfEnabled() {
    if (s.initialised && s.dump && !s.dumpPath.empty()) Dump();
}

// Assigning empty containers releases their memory, which clear would keep. The root goes too, so
// Begin must not be called again before Init has rebuilt it.
void Shutdown() {
    if (!s.initialised) return;
    s.initialised = false;
    s.enabled = false;
    s.paused = false;
    s.frameStart = 0;
    g_ProfilerActive = false;
    s.stack = {};
    s.nodes = {};
    s.codeNames = {};
    s.dumpPath.clear();
    s.dump = false;
}

// Refers to the live tree: a newly added node or a reset can invalidate what the caller holds.
const std::vector<ProfileNode>& Nodes() { return s.nodes; }
int32_t FrameCount() { return s.frames; }
uint64_t TotalFrameTime() { return s.frameTotal; }
uint64_t TotalStepTime() { return s.stepTotal; }
uint64_t TotalFrameToFrameTime() { return s.frameToFrame; }
uint64_t PreviousOverhead() { return s.previousOverhead; }
bool IsInitialised() { return s.initialised; }

}  // namespace Profiler
