/*
 * Runs timers kept in a tree under three fixed roots and calls a game function when a timer's
 * period has passed. TimeSource_AddWallTime stores time on two roots between services;
 * TimeSource_UpdateAll then ticks the whole tree and afterwards walks it with UpdateTree, which
 * fires what is due and removes what is finished. A parent owns its children, while the registry
 * only maps indices to them and leaves out call_later sources. Callbacks may change the tree in
 * the middle of a walk, so removal is either marked on the source or put off through the graveyard
 * until the service ends.
 */
#include "Files/Function/Function_TimeSource.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <unordered_map>

#include "Files/Base/Console.h"
#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Values/Code_GC.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Interpreter/VM_Call.h"
#include "Files/Code/Values/Code_Globals.h"

namespace {

// Equals 2^63 - 1024, the largest double below 2^63, so a clipped period still fits int64_t.
constexpr int64_t kLargestPeriod = 0x7FFFFFFFFFFFFC00;

// The registry holds the global and game roots and the user sources. The call-later root and its
// sources are absent, so lookups by index through the registry cannot reach them. One counter
// numbers both kinds, starting at 3 because 0 to 2 are the roots.
struct Engine {
    TimeSource* roots[3];
    std::unordered_map<int32_t, TimeSource*> registry;
    int32_t nextIndex = 3;
    // Sources taken out of the tree while a service runs: the service's walk may still hold them,
    // so they are deleted when it ends.
    std::vector<TimeSource*> graveyard;
    // Above zero while a service runs; Dispose reads it to choose between deleting now and
    // deferring.
    int32_t serviceDepth = 0;

    Engine() {
        roots[TIMESOURCE_GLOBAL_ROOT] = new TimeSource(TIMESOURCE_STATELESS_BUILTIN, TIMESOURCE_GLOBAL_ROOT);
        roots[TIMESOURCE_GAME_ROOT] = new BuiltInTimeSource(TIMESOURCE_STATEFUL_BUILTIN, TIMESOURCE_GAME_ROOT);
        roots[TIMESOURCE_CALL_LATER_ROOT] = new TimeSource(TIMESOURCE_STATELESS_BUILTIN, TIMESOURCE_CALL_LATER_ROOT);
        registry[TIMESOURCE_GLOBAL_ROOT] = roots[TIMESOURCE_GLOBAL_ROOT];
        registry[TIMESOURCE_GAME_ROOT] = roots[TIMESOURCE_GAME_ROOT];
    }
};

void QueueAllRoots(int32_t generation);

Engine& TheEngine() {
    static Engine* engine = new Engine();  // lives as long as the process
    static const GCRootHolder holder{QueueAllRoots, TimeSource_DestroyAll};
    GC_AddRootHolder(&holder);
    return *engine;
}

// Only the two user types hold a callback and arguments. Built-in sources are passed through just
// to reach their children.
void QueueTree(TimeSource* source, int32_t generation) {
    if (source->type == TIMESOURCE_USER || source->type == TIMESOURCE_CALL_LATER)
        static_cast<UserTimeSource*>(source)->QueueRoots(generation);
    for (TimeSource* child : source->children) QueueTree(child, generation);
}

// Walks from the roots rather than the registry, because call_later callbacks must be marked too
// and are not registered.
void QueueAllRoots(int32_t generation) {
    for (TimeSource* root : TheEngine().roots) QueueTree(root, generation);
}

void LogNoSource(int32_t index) {
    MainLogConsole.Output("Error: Index %d does not correspond to an existing time source\n", index);
}

// Flags the whole subtree, since a walk further up the call stack may be holding a source at any
// depth of it.
void Detach(TimeSource* source) {
    source->detached = true;
    for (TimeSource* child : source->children) Detach(child);
}

// The caller must already have taken the source out of its parent's list. Otherwise the parent
// would keep a dangling pointer and delete it a second time.
void Dispose(TimeSource* source) {
    Engine& e = TheEngine();
    if (e.serviceDepth > 0) {
        Detach(source);
        e.graveyard.push_back(source);
    } else {
        delete source;
    }
}

// An array is marked through its proxy object, and one without a proxy queues nothing. Objects of
// a generation above the collected one are left out.
void QueueValue(const RValue& v, int32_t generation) {
    CManagedObject* object = nullptr;
    if ((v.kind & RVALUE_KIND_MASK) == VALUE_OBJECT) object = v.obj;
    if ((v.kind & RVALUE_KIND_MASK) == VALUE_ARRAY && v.arr) object = v.arr->proxy;
    if (object && object->generation <= generation) GC_QueueForMark(object, true);
}

// The service's bracket: sources removed inside it are deleted when the outermost one ends, also
// when a callback's exception leaves it.
struct ServiceScope {
    ServiceScope() { ++TheEngine().serviceDepth; }
    ~ServiceScope() {
        Engine& e = TheEngine();
        // A nested service only lowers the count, for example from 2 to 1, because the outer walk
        // may still hold pointers into the graveyard.
        if (--e.serviceDepth > 0) return;
        std::vector<TimeSource*> dead;
        // Empties the shared list before the first destructor runs, so nothing done during
        // deletion can alter the list being walked.
        dead.swap(e.graveyard);
        for (TimeSource* source : dead) delete source;
    }
};

// Accepts null and goes by the type tag, so both user tags must only be given to objects built as
// UserTimeSource.
UserTimeSource* AsUser(TimeSource* source) {
    return source && (source->type == TIMESOURCE_USER || source->type == TIMESOURCE_CALL_LATER)
               ? static_cast<UserTimeSource*>(source)
               : nullptr;
}

}  // namespace

// --- TimeSource ---

TimeSource::TimeSource(int32_t sourceType, int32_t sourceIndex) : type(sourceType), index(sourceIndex) {}

// Deleting a source takes its whole subtree with it, so no descendant may be deleted separately
// while it is still listed here.
TimeSource::~TimeSource() {
    for (TimeSource* child : children) delete child;
}

void TimeSource::Tick(int64_t micros) { pending += micros; }

TimeSource* TimeSource::FindInCallback() {
    for (TimeSource* child : children)
        if (TimeSource* found = child->FindInCallback()) return found;
    return nullptr;
}

void TimeSource::MarkDestroyed(bool recursive) {
    if (!recursive) return;
    for (TimeSource* child : children) child->MarkDestroyed(true);
}

// Passing the source itself means all its children. This is also what callers get through
// GetParent() on a root, since a root is its own parent.
void TimeSource::RemoveChild(TimeSource* child) {
    if (child == this) {
        std::vector<TimeSource*> all;
        // The list is emptied first, so the source shows no children while they are being disposed
        // of.
        all.swap(children);
        for (TimeSource* c : all) Dispose(c);
        return;
    }
    auto found = std::find(children.begin(), children.end(), child);
    if (found == children.end()) return;
    children.erase(found);
    Dispose(child);
}

// Sources without a state of their own keep their value, but the change still passes through them
// to their descendants.
void TimeSource::SetStateTree(int32_t newState) {
    if (HasState()) state = newState;
    for (TimeSource* child : children) child->SetStateTree(newState);
}

// Touches active sources only, so one that was never started or has stopped is not turned into a
// paused one that ResumeTree would then set running.
void TimeSource::PauseTree() {
    if (HasState() && state == TIMESOURCE_ACTIVE) state = TIMESOURCE_PAUSED;
    for (TimeSource* child : children) child->PauseTree();
}

void TimeSource::ResumeTree() {
    if (HasState() && state == TIMESOURCE_PAUSED) state = TIMESOURCE_ACTIVE;
    for (TimeSource* child : children) child->ResumeTree();
}

// A source not yet started, or one with no repetitions left, is untouched. Remaining repetitions
// survive a stop: with 3 set and 1 used, a later Start goes on with 2 and a fresh period.
void TimeSource::StopTree() {
    if (UserTimeSource* user = AsUser(this)) {
        if (state != TIMESOURCE_INITIAL && user->remaining != 0) {
            state = TIMESOURCE_STOPPED;
            user->elapsed = 0;
        }
    }
    for (TimeSource* child : children) child->StopTree();
}

TimeSource* TimeSource::FindById(int32_t wanted) {
    if (index == wanted) return this;
    for (TimeSource* child : children)
        if (TimeSource* found = child->FindById(wanted)) return found;
    return nullptr;
}

// Walks a copy because callbacks may add or remove children. A child added to this list meanwhile
// waits for the next walk. Pointers in the copy stay valid because the graveyard is not emptied
// before the outermost service ends.
void TimeSource::UpdateTree() {
    const std::vector<TimeSource*> walk = children;
    for (TimeSource* source : walk) {
        // Gone from this list since the walk began (removed or moved out by a callback).
        if (source->detached || source->GetParent() != this) continue;
        UserTimeSource* user = AsUser(source);
        // Reached when an earlier callback marked this source, for example by destroying the tree
        // it belongs to. It is removed without its own callback being run.
        if (user && user->destroyed) {
            RemoveChild(source);
            continue;
        }
        // Asked once per walk, so a source fires at most once here however many periods have
        // passed.
        if (user && user->Due()) user->Expire();
        // The callback may have emptied the tree, in which case the subtree is already in the
        // graveyard and must not be serviced.
        if (source->detached) continue;
        source->UpdateTree();
        // Removes a source that was destroyed during its own callback or spent its last call_later
        // repetition, after its children had their turn.
        if (user && user->destroyed && !source->detached) RemoveChild(source);
    }
}

void BuiltInTimeSource::Start() { SetStateTree(TIMESOURCE_ACTIVE); }

// --- UserTimeSource ---

UserTimeSource::UserTimeSource(int32_t sourceType, int32_t sourceIndex, TimeSource* sourceParent)
    : TimeSource(sourceType, sourceIndex), parent(sourceParent) {
    state = TIMESOURCE_INITIAL;
    RValue_SetUnset(&callback);
    RValue_SetUndefined(&arguments);
}

UserTimeSource::~UserTimeSource() {
    RValue_Free(&callback);
    RValue_Free(&arguments);
}

// Keeps the tick length for the nearest-expiry test in Due. A tick of 16667 adds 16667 to a source
// in seconds but 1 to a source in frames.
void UserTimeSource::Tick(int64_t micros) {
    pending = micros;
    if (state == TIMESOURCE_ACTIVE) elapsed += units == TIMESOURCE_SECONDS ? micros : 1;
    for (TimeSource* child : children) child->Tick(micros);
}

TimeSource* UserTimeSource::FindInCallback() {
    if (inCallback) return this;
    return TimeSource::FindInCallback();
}

void UserTimeSource::MarkDestroyed(bool recursive) {
    destroyed = true;
    TimeSource::MarkDestroyed(recursive);
}

// No repetitions left means the earlier run finished, so a full new one begins. Otherwise elapsed
// time and remaining repetitions carry on from where they were.
void UserTimeSource::Start() {
    if (remaining == 0) {
        remaining = repetitions;
        elapsed = 0;
    }
    SetStateTree(TIMESOURCE_ACTIVE);
}

// With a period of 100000 and ticks of 30000, elapsed is 90000 after three ticks. 10000 is missing
// and 30000 > 20000, so a nearest source fires now, 10000 early. With ticks of 15000 it waits at
// 90000 and fires at 105000.
bool UserTimeSource::Due() const {
    if (state != TIMESOURCE_ACTIVE) return false;
    if (elapsed >= period) return true;
    // Nearest: one more tick of the same length would overshoot by more than is still missing.
    return units == TIMESOURCE_SECONDS && expiry == TIMESOURCE_EXPIRE_NEAREST && pending > 2 * (period - elapsed);
}

// All counters and states are settled before the call, so the callback sees the result of this
// expiry and any change it makes to the source is not overwritten afterwards.
void UserTimeSource::Expire() {
    ++completed;
    // An endless source holds -1, which is not counted down and so does not reach the zero that
    // ends a run.
    if (remaining > 0) --remaining;
    if (remaining == 0) {
        if (type == TIMESOURCE_CALL_LATER)
            destroyed = true;
        else
            state = TIMESOURCE_STOPPED;
        elapsed = period;
    } else if (elapsed < period) {
        // Firing at 90000 of 100000 leaves -10000, so the next expiry falls due 110000 after this
        // one and the early start does not add up over time.
        elapsed -= period;  // early: the next period counts from the nominal expiry
    } else {
        // Keeps the surplus but drops whole missed periods: 350 with a period of 100 gives one
        // call and leaves 50. Configure keeps the period at 1 or more, so the division is defined.
        elapsed %= period;
    }
    // Up to 16 arguments need no heap allocation; longer lists use the vector.
    RValue* pointers[16];
    std::vector<RValue*> many;
    RValue** list = pointers;
    const int32_t count = arguments.kind == VALUE_ARRAY && arguments.arr ? arguments.arr->length : 0;
    if (count > 16) {
        many.resize(static_cast<size_t>(count));
        list = many.data();
    }
    for (int32_t i = 0; i < count; ++i) list[i] = &arguments.arr->items[i];
    // While the flag is up, the destroy and cancel functions only mark this source instead of
    // removing it. The destructor lowers the flag even when the callback leaves by an exception.
    struct InCallback {
        bool* flag;
        explicit InCallback(bool* f) : flag(f) { *flag = true; }
        ~InCallback() { *flag = false; }
    } running(&inCallback);
    RValue result;
    RValue_SetUndefined(&result);
    struct Release {
        RValue* value;
        ~Release() { RValue_Free(value); }
    } release{&result};
    const RValue held = callback;
    VM_CallMethod(GlobalObject, GlobalObject, &result, count, &held, list);
}

void UserTimeSource::SetCallback(const RValue* value) {
    RValue_Free(&callback);
    RValue_SetUnset(&callback);
    if (value) RValue_Copy(&callback, value);
}

// The state change goes down to the descendants, while the counters set here are this source's
// own.
void UserTimeSource::Reset() {
    SetStateTree(TIMESOURCE_INITIAL);
    remaining = repetitions;
    elapsed = 0;
    completed = 0;
}

void UserTimeSource::QueueRoots(int32_t generation) {
    QueueValue(callback, generation);
    QueueValue(arguments, generation);
}

// All checks come before the first assignment, so a raised error leaves the earlier settings
// whole. A reconfigured source goes back to the initial state and has to be started again.
void UserTimeSource::Configure(double newPeriod, int32_t newUnits, const RValue* newCallback,
                               const RValue* newArguments, int64_t newRepetitions, int32_t newExpiry) {
    if (newUnits != TIMESOURCE_SECONDS && newUnits != TIMESOURCE_FRAMES)
        ReportRuntimeError("Illegal time source unit type: %d", newUnits);
    // The negated comparison also catches NaN, which counts as too low and is clipped like a small
    // value.
    if (newUnits == TIMESOURCE_SECONDS && !(newPeriod >= 1e-6)) {
        MainLogConsole.Output("Warning: Second-based time source period was too low and will be clipped (min: 1e-6).\n");
    } else if (newUnits == TIMESOURCE_FRAMES) {
        if (!(newPeriod >= 1))
            MainLogConsole.Output("Warning: Frame-based time source period was too low and will be clipped (min: 1).\n");
        else if (newPeriod != std::trunc(newPeriod))
            MainLogConsole.Output(
                "Warning: Non-integral period for a frame-based time source will be converted to an integer.\n");
    } else if (newUnits != TIMESOURCE_SECONDS) {
        MainLogConsole.Output("Error: Time source units were invalid and so the period could not be validated.\n");
        ReportRuntimeError("Illegal time source unit type: %d", newUnits);
    }
    if (!VM_IsCallable(newCallback)) ReportRuntimeError("Time source callback must be a method or function");
    const bool hasArguments = newArguments != nullptr;
    if (hasArguments) {
        const RefArray* a = newArguments->kind == VALUE_ARRAY ? newArguments->arr : nullptr;
        if (a == nullptr || (a->length > 0 && a->items == nullptr))
            ReportRuntimeError("Time source callback arguments must be an array");
    }
    // -1 means repeat for ever; zero and anything below -1 are refused.
    if (newRepetitions == 0 || newRepetitions < -1)
        ReportRuntimeError("Illegal time source repetition value: %d", static_cast<int32_t>(newRepetitions));
    if (newExpiry != TIMESOURCE_EXPIRE_NEAREST && newExpiry != TIMESOURCE_EXPIRE_AFTER)
        ReportRuntimeError("Illegal time source expiry type: %d", newExpiry);

    // Seconds become microseconds, so 0.5 is stored as 500000. A frame period loses its fraction
    // in the cast below, so 2.7 becomes 2.
    double stored = newUnits == TIMESOURCE_SECONDS ? (newPeriod >= 1e-6 ? newPeriod : 1e-6) * 1000000.0
                                                    : (newPeriod >= 1 ? newPeriod : 1.0);
    // Converting a double of 2^63 or more to int64_t is undefined, so such values, infinity
    // included, take the largest period instead.
    period = stored > 9.223372036854775e18 ? kLargestPeriod : static_cast<int64_t>(stored);
    units = newUnits;
    repetitions = newRepetitions;
    expiry = newExpiry;
    SetCallback(newCallback);
    RValue_Free(&arguments);
    RValue_SetUndefined(&arguments);
    if (hasArguments && newArguments->kind == VALUE_ARRAY && newArguments->arr) {
        // A copy of its own keeps the arguments as they were at configuration, even if the game
        // code later changes its array.
        RefArray* copy = RefArray_CopyRange(newArguments->arr, 0, ARRAY_COPY_ALL);
        if (g_ArrayCopyOnWrite) ++newArguments->arr->refCount;  // the copy leaves the source's count as it was
        arguments.arr = copy;
        arguments.flags = 0;
        arguments.kind = VALUE_ARRAY;
    }
    SetStateTree(TIMESOURCE_INITIAL);
    remaining = repetitions;
    elapsed = 0;
    completed = 0;
}

// --- Registry and operations ---

TimeSource* TimeSourceRegistry::Find(int32_t index) {
    Engine& e = TheEngine();
    auto found = e.registry.find(index);
    return found != e.registry.end() ? found->second : nullptr;
}

// Withdraws names only; the sources stay in the tree until the caller removes or marks them. It
// reads the children, so it has to run before the source can be deleted.
void TimeSourceRegistry::RemoveTree(int32_t index) {
    TimeSource* source = Find(index);
    if (source == nullptr) return;
    for (TimeSource* child : source->children) RemoveTree(child->index);
    // The roots stay nameable whatever is destroyed under them.
    if (index != TIMESOURCE_GLOBAL_ROOT && index != TIMESOURCE_GAME_ROOT) TheEngine().registry.erase(index);
}

TimeSource* TimeSource_GetRoot(int32_t index) {
    return index >= 0 && index < 3 ? TheEngine().roots[index] : nullptr;
}

void TimeSource_AddWallTime(int64_t micros) {
    Engine& e = TheEngine();
    e.roots[TIMESOURCE_GLOBAL_ROOT]->pending += micros;
    e.roots[TIMESOURCE_CALL_LATER_ROOT]->pending += micros;
}

// All sources are ticked before any callback runs, so a source created in a callback gets none of
// this step's time. Wall time added in several calls arrives as one tick: 8000 twice gives 16000,
// which is one frame for a frame-based source.
void TimeSource_UpdateAll(int64_t deltaTime) {
    Engine& e = TheEngine();
    ServiceScope scope;
    e.roots[TIMESOURCE_GAME_ROOT]->pending += deltaTime;
    for (int32_t r : {TIMESOURCE_GLOBAL_ROOT, TIMESOURCE_CALL_LATER_ROOT, TIMESOURCE_GAME_ROOT}) {
        TimeSource* root = e.roots[r];
        for (TimeSource* child : root->children) child->Tick(root->pending);
        root->pending = 0;
    }
    e.roots[TIMESOURCE_GLOBAL_ROOT]->UpdateTree();
    e.roots[TIMESOURCE_CALL_LATER_ROOT]->UpdateTree();
    e.roots[TIMESOURCE_GAME_ROOT]->UpdateTree();
}

namespace {

// The source is not linked anywhere yet, so if Configure throws, the unique_ptr frees it and the
// tree is unchanged. The index is used up even then.
UserTimeSource* Build(TimeSource* parent, double period, int32_t units, const RValue* callback,
                      const RValue* arguments, int64_t repetitions, int32_t expiry) {
    Engine& e = TheEngine();
    const int32_t index = e.nextIndex++;
    std::unique_ptr<UserTimeSource> source(new UserTimeSource(TIMESOURCE_USER, index, parent));
    source->Configure(period, units, callback, arguments, repetitions, expiry);
    return source.release();
}

}  // namespace

int32_t TimeSource_Create(int32_t parentIndex, double period, int32_t units, const RValue* callback,
                          const RValue* arguments, int64_t repetitions, int32_t expiry) {
    // The registry lookup rules out the call-later root and its sources as parents.
    TimeSource* parent = TimeSourceRegistry::Find(parentIndex);
    if (parent == nullptr) {
        LogNoSource(parentIndex);
        return -1;
    }
    UserTimeSource* source = Build(parent, period, units, callback, arguments, repetitions, expiry);
    parent->children.push_back(source);
    TheEngine().registry[source->index] = source;
    return source->index;
}

void TimeSource_Reconfigure(int32_t index, double period, int32_t units, const RValue* callback,
                            const RValue* arguments, int64_t repetitions, int32_t expiry) {
    TimeSource* source = TimeSourceRegistry::Find(index);
    if (source == nullptr) {
        LogNoSource(index);
        return;
    }
    UserTimeSource* user = AsUser(source);
    if (user == nullptr) {
        MainLogConsole.Output("Error: Cannot reset a built-in time source\n");
        return;
    }
    user->Configure(period, units, callback, arguments, repetitions, expiry);
}

int32_t TimeSource_CallLater(double period, int32_t units, const RValue* callback, bool loop) {
    TimeSource* root = TheEngine().roots[TIMESOURCE_CALL_LATER_ROOT];
    UserTimeSource* source =
        Build(root, period, units, callback, nullptr, loop ? -1 : 1, TIMESOURCE_EXPIRE_AFTER);
    // Build creates a plain user source in the initial state, so the tag and the active state are
    // set afterwards. The source runs without a Start call and is not registered.
    source->type = TIMESOURCE_CALL_LATER;
    source->state = TIMESOURCE_ACTIVE;
    root->children.push_back(source);
    return source->index;
}

void TimeSource_CallCancel(int32_t index) {
    TimeSource* root = TheEngine().roots[TIMESOURCE_CALL_LATER_ROOT];
    // Matching the root's own index here gives the built-in message below instead of the one for
    // an unknown index.
    TimeSource* source = index == TIMESOURCE_CALL_LATER_ROOT ? root : nullptr;
    for (size_t i = 0; source == nullptr && i < root->children.size(); ++i) source = root->children[i]->FindById(index);
    if (source == nullptr) {
        LogNoSource(index);
        return;
    }
    UserTimeSource* user = AsUser(source);
    if (user == nullptr) {
        MainLogConsole.Output("Error: Cannot destroy a built-in time source\n");
        return;
    }
    // A source inside its own callback must outlive it, so it is only marked and UpdateTree
    // removes it after Expire returns.
    if (user->inCallback)
        user->MarkDestroyed(false);
    else
        user->GetParent()->RemoveChild(user);
}

void TimeSource_Destroy(int32_t index) {
    TimeSource* source = TimeSourceRegistry::Find(index);
    if (source == nullptr) {
        LogNoSource(index);
        return;
    }
    UserTimeSource* user = AsUser(source);
    if (user == nullptr) {
        MainLogConsole.Output("Error: Cannot destroy a built-in time source\n");
        return;
    }
    if (!user->children.empty()) {
        MainLogConsole.Output("Error: Cannot destroy the time source (index %d) until its children have been destroyed\n",
                              index);
        return;
    }
    // The index stops resolving at once, even if the source lives on until its callback returns.
    TimeSourceRegistry::RemoveTree(index);
    if (user->inCallback)
        user->MarkDestroyed(false);
    else
        user->GetParent()->RemoveChild(user);
}

void TimeSource_DestroyTree(int32_t index) {
    TimeSource* source = TimeSourceRegistry::Find(index);
    if (source == nullptr) {
        LogNoSource(index);
        return;
    }
    TimeSourceRegistry::RemoveTree(index);
    // One running callback anywhere in the subtree is enough to mark all of it, because removal
    // would take that source along. For a root, only the descendants are affected and the root
    // remains.
    if (source->FindInCallback() != nullptr)
        source->MarkDestroyed(true);
    else
        source->GetParent()->RemoveChild(source);
}

// Subtracts the two registered roots and adds the call_later sources, which the registry lacks: 5
// entries and 1 call_later source give 4.
int32_t TimeSource_Count() {
    Engine& e = TheEngine();
    return static_cast<int32_t>(e.registry.size()) - 2 +
           static_cast<int32_t>(e.roots[TIMESOURCE_CALL_LATER_ROOT]->children.size());
}

// The roots stay and nextIndex is not reset, so indices from before are not handed out again.
void TimeSource_DestroyAll() {
    Engine& e = TheEngine();
    for (TimeSource* root : e.roots) root->RemoveChild(root);
    for (auto it = e.registry.begin(); it != e.registry.end();) {
        if (it->first == TIMESOURCE_GLOBAL_ROOT || it->first == TIMESOURCE_GAME_ROOT)
            ++it;
        else
            it = e.registry.erase(it);
    }
    // Undoes a pause or other state left on the game root, and the loop below drops gathered time
    // so that it does not reach sources created later.
    static_cast<BuiltInTimeSource*>(e.roots[TIMESOURCE_GAME_ROOT])->state = TIMESOURCE_ACTIVE;
    for (TimeSource* root : e.roots) root->pending = 0;
}
