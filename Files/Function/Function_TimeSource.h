// Time sources: the timers of game code. Each counts seconds or frame steps and calls a function
// every time its period has passed, a set number of times or for ever. They form a tree under
// three roots: the global root (wall-clock time), the game root (the frame step's delta_time) and
// the call-later root, whose sources only call_later and call_cancel reach. Starting, pausing,
// resuming, stopping and resetting act on a source and all its descendants. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "Files/Code/Values/RValue.h"

enum TimeSourceType : int32_t {
    TIMESOURCE_STATELESS_BUILTIN = 0,
    TIMESOURCE_STATEFUL_BUILTIN = 1,
    TIMESOURCE_USER = 2,
    TIMESOURCE_CALL_LATER = 3,
};
enum TimeSourceState : int32_t {
    TIMESOURCE_INITIAL = 0,
    TIMESOURCE_ACTIVE = 1,
    TIMESOURCE_PAUSED = 2,
    TIMESOURCE_STOPPED = 3,
};
enum TimeSourceUnits : int32_t { TIMESOURCE_SECONDS = 0, TIMESOURCE_FRAMES = 1 };
enum TimeSourceExpiry : int32_t { TIMESOURCE_EXPIRE_NEAREST = 0, TIMESOURCE_EXPIRE_AFTER = 1 };

constexpr int32_t TIMESOURCE_GLOBAL_ROOT = 0;
constexpr int32_t TIMESOURCE_GAME_ROOT = 1;
constexpr int32_t TIMESOURCE_CALL_LATER_ROOT = 2;
constexpr int32_t REFTYPE_TIME_SOURCE = 0x8000005;

class TimeSource {
public:
    TimeSource(int32_t type, int32_t index);
    virtual ~TimeSource();
    TimeSource(const TimeSource&) = delete;
    TimeSource& operator=(const TimeSource&) = delete;

    // A root is its own parent.
    virtual TimeSource* GetParent() { return this; }
    // A root gathers the time for its next service; a user source counts it when active and
    // passes it on to its children whatever its own state.
    virtual void Tick(int64_t micros);
    // The source whose callback is running in this subtree, or null.
    virtual TimeSource* FindInCallback();
    virtual void MarkDestroyed(bool recursive);
    virtual void Start() {}
    virtual bool HasState() const { return false; }

    // Deletes the child (all children when given the source itself); a child not held is ignored.
    void RemoveChild(TimeSource* child);
    void SetStateTree(int32_t newState);
    void PauseTree();
    void ResumeTree();
    void StopTree();
    // The source of that index here or below (depth first), or null.
    TimeSource* FindById(int32_t wanted);
    // Services the children: expiries, then their own subtrees, then the removal of the destroyed.
    void UpdateTree();

    int64_t pending = 0;  // a root's gathered time; a user source's latest tick
    std::vector<TimeSource*> children;
    int32_t type;
    int32_t index;
    int32_t state = TIMESOURCE_ACTIVE;
    // Set when the source left its parent during a service (it is deleted once the service ends).
    bool detached = false;
};

class BuiltInTimeSource : public TimeSource {
public:
    using TimeSource::TimeSource;
    void Start() override;
    bool HasState() const override { return true; }
};

class UserTimeSource : public TimeSource {
public:
    UserTimeSource(int32_t type, int32_t index, TimeSource* parent);
    ~UserTimeSource() override;

    TimeSource* GetParent() override { return parent; }
    void Tick(int64_t micros) override;
    TimeSource* FindInCallback() override;
    void MarkDestroyed(bool recursive) override;
    void Start() override;
    bool HasState() const override { return true; }
    // Counts the expiry, then calls the callback with the global object as self and other. The
    // last repetition stops a user source and marks a call_later source destroyed.
    void Expire();

    // Checks every value first (errors raised, warnings logged, nothing changed by a refusal), then
    // stores them and returns the source and its descendants to the initial state.
    void Configure(double period, int32_t units, const RValue* callback, const RValue* arguments,
                   int64_t repetitions, int32_t expiry);
    void SetCallback(const RValue* callback);
    void Reset();
    // Whether the source expires at this service.
    bool Due() const;
    // Queues the callback and argument copy for marking (a collection of the generation).
    void QueueRoots(int32_t generation);

    int64_t elapsed = 0;  // microseconds or frames; negative after an early expiry
    int64_t period = 1;
    bool destroyed = false;
    TimeSource* parent;
    RValue callback;
    RValue arguments;  // the private copy of the callback's arguments (an array), or undefined
    int32_t units = TIMESOURCE_SECONDS;
    int64_t repetitions = 1;
    int64_t remaining = 1;
    int64_t completed = 0;
    int32_t expiry = TIMESOURCE_EXPIRE_AFTER;
    bool inCallback = false;
};

namespace TimeSourceRegistry {
// The registered source (the global and game roots and every user source), or null.
TimeSource* Find(int32_t index);
// Withdraws the index and its descendants' indices.
void RemoveTree(int32_t index);
}  // namespace TimeSourceRegistry

// The frame step's time-source phase: the wall-clock time gathered by the global and call-later
// roots and the step's delta_time reach every source, then the tree is serviced.
void TimeSource_UpdateAll(int64_t deltaTime);
// The main loop's share: wall-clock microseconds since its previous frame, gathered by the global
// and call-later roots until their next service.
void TimeSource_AddWallTime(int64_t micros);

// The operations of the built-ins; refusals that concern only the engine are log lines.
int32_t TimeSource_Create(int32_t parentIndex, double period, int32_t units, const RValue* callback,
                          const RValue* arguments, int64_t repetitions, int32_t expiry);
void TimeSource_Reconfigure(int32_t index, double period, int32_t units, const RValue* callback,
                            const RValue* arguments, int64_t repetitions, int32_t expiry);
void TimeSource_Destroy(int32_t index);
void TimeSource_DestroyTree(int32_t index);
int32_t TimeSource_CallLater(double period, int32_t units, const RValue* callback, bool loop);
void TimeSource_CallCancel(int32_t index);
// Live user and call_later sources.
int32_t TimeSource_Count();
// The call-later root (for call_cancel's search) and the other two roots.
TimeSource* TimeSource_GetRoot(int32_t index);
// Deletes every user and call_later source (the end of a game).
void TimeSource_DestroyAll();
