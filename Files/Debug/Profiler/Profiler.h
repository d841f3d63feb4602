// The frame profiler: one call tree per measuring period of the built-ins, code entries and
// runner sections that a frame runs, with how often each ran and for how long. The code that is
// measured opens and closes scopes in strict nesting, each site behind the one active flag, so
// that a frame with profiling off costs one test per site. It feeds the debugger's update packet
// and the "-profiledump" report.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum ProfileKind : int32_t {
    PROFILE_BUILTIN = 0,   // id: index in the built-in function table
    PROFILE_CODE = 1,      // id: code index of the code entry
    PROFILE_SECTION = 6,   // id: a ProfileSection
};

enum ProfileSection : int32_t {
    PROFILE_HandleCollision = 0,
    PROFILE_Collision_Instance,
    PROFILE_Compute_BoundingBox,
    PROFILE_PreciseCollision,
    PROFILE_HandleStep,
    PROFILE_HandleInstanceMovement,
    PROFILE_PhysicsWorldUpdate,
    PROFILE_UpdateActiveLists,
    PROFILE_HandleAlarm,
    PROFILE_HandleMouse,
    PROFILE_HandleOther,
    PROFILE_ParticleSystem_UpdateAll,
    PROFILE_DrawRoom,
    PROFILE_DrawTheRoom,
    PROFILE_GraphicsFlush,
    PROFILE_SpriteDraw,
    PROFILE_SpriteDrawSimple,
    PROFILE_SoundTick,
    PROFILE_ProcessMessages,
    PROFILE_Mainloop_Process,
    PROFILE_RoomSpeedSync,
    PROFILE_DoAStep,
    PROFILE_RoundTrip,
    PROFILE_ProfileCode,
    PROFILE_TickDebugger,
    PROFILE_Start_Frame,
    PROFILE_End_Frame,
    PROFILE_SECTION_COUNT
};
// The name a report shows for a section ("<?>" outside the table).
const char* Profiler_SectionName(int32_t section);

// Read by every scope site before Begin and End: true only during a measured frame.
extern bool g_ProfilerActive;

struct ProfileNode {
    uint32_t key;        // kind << 28 | id
    uint64_t calls;
    uint64_t time;       // microseconds, children included, profiler overhead excluded
    int32_t firstChild;  // -1: none
    int32_t nextSibling; // -1: none
};

// What the report needs from the loaded game, handed in by start-up: the game file's path for
// the title and the names of code entries and built-ins (null for an index that names nothing).
struct ProfilerNames {
    std::string gamePath;
    // Fills the table of code-entry names, indexed by code index, in one walk of the entries.
    void (*codeNames)(std::vector<std::string>& names) = nullptr;
    int32_t (*builtinCount)() = nullptr;
    const char* (*builtinName)(int32_t index) = nullptr;
};

namespace Profiler {
// dumpPath: the report's file, already resolved (null or empty: no report); interval in seconds
// (0 or less: the report is written only at the end).
void Init(const char* dumpPath, int32_t intervalSeconds, const ProfilerNames& names = {});
// Begin returns the depth of the scope stack before the scope was opened; EndTo closes every
// scope above that depth, so that a site closes its own scope even when scopes opened inside it
// were abandoned (a run left by an exception).
int32_t Begin(int32_t kind, int32_t id);
void End();
void EndTo(int32_t depth);
// A code entry's scope for a frame of a run: opened when the frame is entered and closed when
// the frame is left, found again by the run and the frame's place in it.
void BeginFrame(int32_t codeIndex, const void* run, int64_t frame);
void EndFrameOf(const void* run, int64_t frame);
void StartFrame();
void EndFrame();
void BeginStep();
void EndStep();
bool SetEnabled(bool enabled);
bool SetPaused(bool paused);
void AddSample(int32_t kind, int32_t id, uint64_t micros);
// Appends the profile block of the debugger's update packet (little-endian) and resets the
// profile, unless a frame is being measured or none was.
void Serialise(std::vector<uint8_t>& out);
void Reset();
void Dump();
void DumpIfEnabled();
void Shutdown();

// For tests and the debugger: the tree as it stands, and the totals.
const std::vector<ProfileNode>& Nodes();
int32_t FrameCount();
uint64_t TotalFrameTime();
uint64_t TotalStepTime();
uint64_t TotalFrameToFrameTime();
uint64_t PreviousOverhead();
bool IsInitialised();
}  // namespace Profiler

// A scope around the enclosed statements, opened only when profiling was active on entry.
class ProfileScope {
public:
    ProfileScope(int32_t kind, int32_t id) {
        if (__builtin_expect(g_ProfilerActive, 0)) m_depth = Profiler::Begin(kind, id);
    }
    ~ProfileScope() {
        if (__builtin_expect(m_depth >= 0, 0)) Profiler::EndTo(m_depth);
    }
    ProfileScope(const ProfileScope&) = delete;
    ProfileScope& operator=(const ProfileScope&) = delete;

private:
    int32_t m_depth = -1;  // -1: not opened
};
