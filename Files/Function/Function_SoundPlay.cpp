// Starting voices, the emitters, and the listener.
#include <cmath>

#include "Files/Code/Values/Code_Convert.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Function/Function_Common.h"
#include "Files/Function/Function_Sound.h"
#include "Files/Sound/Assets/Audio_Listener.h"
#include "Files/Sound/Audio_Interface.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Support/Values/Support_Data_Structures.h"

namespace {

// Reads the script arguments for starting sounds and for controlling emitters and the listener,
// and passes them to the audio engine. The play calls fill a PlaySoundParams, from positional
// arguments or from a struct, and hand it to AudioInterface_PlaySound, whose answer goes back to
// the script. The emitter calls fetch the engine and index through EmitterArg and pass the
// engine's status to CheckEmitter, which reports a failure. Listener calls work on the one
// ListenerState, and accept index 0 alone where they take an index. With audio disabled, setters
// do nothing and getters mostly answer with a default.
constexpr const char* kNoEmitter = "Audio emitter with index %d does not exist!\n";

// The comparison is made on the double, before narrowing, so -0.25 becomes 0 and positive values
// pass through.
float NonNegative(double value) { return value < 0.0 ? 0.0f : static_cast<float>(value); }

// The kind is masked first so that other bits stored beside it do not spoil the comparison.
bool IsUndefined(const RValue& value) { return (value.kind & RVALUE_KIND_MASK) == VALUE_UNDEFINED; }

// The optional gain, offset, pitch and listener mask after the fixed arguments: read only when
// the call has one to four of them; an undefined one keeps its default.
void ReadOptionals(int32_t argc, RValue* args, int32_t first, PlaySoundParams& p)
{
    // Counts the arguments past the fixed ones. For audio_play_sound first is 3, so a call with 5
    // arguments has 2 extra: gain and offset are read, while pitch and mask keep their defaults.
    const int32_t extra = argc - first;
    // With more than four extra arguments none of them is read, not even the first four.
    if (extra < 1 || extra > 4) return;
    // The bound is tested before args is indexed, so no element past the last argument is touched.
    // An undefined argument lets a script skip one value and still give a later one.
    auto given = [&](int32_t k) { return k < extra && !IsUndefined(args[first + k]); };
    // Gain, offset and pitch are each raised to at least 0 here; the mask below is taken as it is.
    if (given(0)) p.gain = static_cast<float>(std::max(Arg_GetReal(argc, args, first), 0.0));
    if (given(1)) p.offset = static_cast<float>(std::max(Arg_GetReal(argc, args, first + 1), 0.0));
    if (given(2)) p.pitch = static_cast<float>(std::max(Arg_GetReal(argc, args, first + 2), 0.0));
    if (given(3)) p.listenerMask = Arg_GetUInt32(argc, args, first + 3);
}

FUNCTION_BUILTIN(F_AudioPlaySound) {
    // The row for this function sets no fixed count, so the minimum is checked here, and the
    // return keeps the fixed arguments from being read when they are missing.
    if (argc < 3) {
        ReportRuntimeError("audio_play_sound requires at least 3 arguments");
        return;
    }
    PlaySoundParams p;
    // The mode is left at its default here; the emitter and position variants set 2 and 1.
    p.sound = Sound_ArgPlayable(argc, args, 0);
    p.priority = Arg_GetReal(argc, args, 1);
    p.loop = Arg_GetBool(argc, args, 2);
    ReadOptionals(argc, args, 3, p);
    Result_SetReal(result, AudioInterface_PlaySound(p));
}

// The emitter comes first, and loop stands before priority, the reverse of audio_play_sound. Keep
// the indices below in step with that order.
FUNCTION_BUILTIN(F_AudioPlaySoundOn) {
    if (argc < 4) {
        ReportRuntimeError("audio_play_sound_on requires at least 4 arguments");
        return;
    }
    PlaySoundParams p;
    p.mode = 2;
    p.emitter = Arg_GetInt32(argc, args, 0);
    // Read with the same reference type as Sound_ArgId, but without the playable test that the
    // other two positional play calls make.
    p.sound = static_cast<int32_t>(Arg_GetRef(argc, args, 1, REFTYPE_SOUND, false));
    p.loop = Arg_GetBool(argc, args, 2);
    p.priority = Arg_GetReal(argc, args, 3);
    // The emitter's own listener mask becomes the voice's starting mask. An emitter that does not
    // exist is not reported here: the default mask stays and the index goes on to
    // AudioInterface_PlaySound.
    if (AudioEngine* e = AudioInterface_Engine(); e && e->EmitterExists(p.emitter)) {
        uint32_t mask = 1;
        if (e->EmitterGetListenerMask(p.emitter, &mask) != 0) ReportRuntimeError(kNoEmitter, p.emitter);
        p.listenerMask = mask;
    }
    // Must follow the emitter's mask, so that a mask given in the call replaces it.
    ReadOptionals(argc, args, 4, p);
    Result_SetReal(result, AudioInterface_PlaySound(p));
}

// Nine fixed arguments: the sound, three coordinates, three falloff values, loop and priority. The
// optional ones therefore start at index 9, and a full call has 13.
FUNCTION_BUILTIN(F_AudioPlaySoundAt) {
    if (argc < 9) {
        ReportRuntimeError("audio_play_sound_at requires at least 9 arguments");
        return;
    }
    PlaySoundParams p;
    p.mode = 1;
    p.sound = Sound_ArgPlayable(argc, args, 0);
    p.x = static_cast<float>(Arg_GetReal(argc, args, 1));
    p.y = static_cast<float>(Arg_GetReal(argc, args, 2));
    p.z = static_cast<float>(Arg_GetReal(argc, args, 3));
    p.falloffRef = static_cast<float>(Arg_GetReal(argc, args, 4));
    p.falloffMax = static_cast<float>(Arg_GetReal(argc, args, 5));
    p.falloffFac = static_cast<float>(Arg_GetReal(argc, args, 6));
    p.loop = Arg_GetBool(argc, args, 7);
    p.priority = Arg_GetReal(argc, args, 8);
    ReadOptionals(argc, args, 9, p);
    Result_SetReal(result, AudioInterface_PlaySound(p));
}

// A member of a struct along its prototype chain, converted; false when it has none.
class Members {
public:
    // Keeps a plain pointer to the struct, which must outlive this reader.
    explicit Members(CManagedObject* object) : m_object(object) {}
    // Releases the last value read; the earlier ones were released by the Get calls that replaced
    // them.
    ~Members() { RValue_Free(&m_value); }
    // Holds one value at a time: each call replaces the last, so convert a member before asking
    // for the next.
    bool Get(const char* name)
    {
        // JS_Get writes over m_value, so the old value has to be released first.
        RValue_Free(&m_value);
        JS_Get(m_object, &m_value, name);
        // Only VALUE_UNSET counts as missing. A member of any other kind is present and goes to
        // the converter the caller picks.
        return m_value.kind != VALUE_UNSET;
    }
    double Real() const { return RValue_ToReal(&m_value); }
    int32_t Int32() const
    {
        // A sound or other reference stands for its index.
        if ((m_value.kind & RVALUE_KIND_MASK) == VALUE_REF) return static_cast<int32_t>(m_value.v64 & 0xFFFFFFFF);
        return RValue_ToInt32(&m_value);
    }
    bool Bool() const { return RValue_ToBool(&m_value); }
    // Null unless the member is an object, which lets the caller test and use it in one step. The
    // pointer comes from m_value, so use it before the next Get.
    CManagedObject* Object() const { return m_value.kind == VALUE_OBJECT ? m_value.obj : nullptr; }

private:
    CManagedObject* m_object;
    // Cleared at the start, because the first Get or the destructor releases it before anything
    // has been read.
    RValue m_value{};
};

FUNCTION_BUILTIN(F_AudioPlaySoundExt) {
    // The argument count is tested before args[0] is read, so a call without arguments ends in the
    // same error as a non-struct.
    CManagedObject* params = argc > 0 && args[0].kind == VALUE_OBJECT ? args[0].obj : nullptr;
    if (!params) {
        ReportRuntimeError("Error: audio_play_sound_ext -> argument must be a struct");
        return;
    }
    PlaySoundParams p;
    Members m(params);
    // Each member is optional: one that is missing leaves the default set by PlaySoundParams.
    if (m.Get("sound")) p.sound = m.Int32();
    if (m.Get("priority")) p.priority = m.Real();
    if (m.Get("loop")) p.loop = m.Bool();
    if (m.Get("gain")) p.gain = m.Real();
    if (m.Get("offset")) p.offset = m.Real();
    if (m.Get("pitch")) p.pitch = m.Real();
    // An emitter wins over a position: when this member is present, position is not looked up.
    if (m.Get("emitter")) {
        p.mode = 2;
        p.emitter = m.Int32();
        uint32_t mask = 1;
        // The mask is taken only on status 0. A failure is not reported here and leaves the
        // default mask.
        if (AudioEngine* e = AudioInterface_Engine(); e && e->EmitterGetListenerMask(p.emitter, &mask) == 0)
            p.listenerMask = mask;
    } else if (m.Get("position") && m.Object()) {
        // Reached only when position is itself a struct; otherwise the mode and coordinates keep
        // their defaults.
        p.mode = 1;
        // A second reader, so that the reads below do not disturb the value m holds, which is the
        // position struct itself.
        Members at(m.Object());
        if (at.Get("x")) p.x = static_cast<float>(at.Real());
        if (at.Get("y")) p.y = static_cast<float>(at.Real());
        if (at.Get("z")) p.z = static_cast<float>(at.Real());
        if (at.Get("falloff_ref")) p.falloffRef = static_cast<float>(at.Real());
        if (at.Get("falloff_max")) p.falloffMax = static_cast<float>(at.Real());
        if (at.Get("falloff_fac")) p.falloffFac = static_cast<float>(at.Real());
    }
    // Read after the emitter so that an explicit mask replaces the emitter's. The cast keeps the
    // bits: -1 becomes a mask with all 32 bits set.
    if (m.Get("listener_mask")) p.listenerMask = static_cast<uint32_t>(m.Int32());
    Result_SetReal(result, AudioInterface_PlaySound(p));
}

// ---- Emitters ----

// The engine, and the emitter argument; null when audio is disabled.
AudioEngine* EmitterArg(int32_t argc, RValue* args, int32_t* index)
{
    *index = Arg_GetInt32(argc, args, 0);
    // The index is written even when the engine is null, so callers can use it either way.
    return AudioInterface_Engine();
}

// Emitter methods return 0 for success; any other status is reported as a missing emitter with
// this index.
void CheckEmitter(int32_t status, int32_t index)
{
    if (status != 0) ReportRuntimeError(kNoEmitter, index);
}

FUNCTION_BUILTIN(F_AudioEmitterCreate) {
    AudioEngine* e = AudioInterface_Engine();
    RValue_Free(&result);
    // A script gets -1 instead of an emitter index when audio is disabled.
    result.v32 = e ? e->EmitterCreate() : -1;
    result.flags = 0;
    result.kind = VALUE_INT32;
}

FUNCTION_BUILTIN(F_AudioEmitterFree) {
    int32_t index;
    if (AudioEngine* e = EmitterArg(argc, args, &index)) CheckEmitter(e->EmitterFree(index), index);
}

FUNCTION_BUILTIN(F_AudioEmitterExists) {
    int32_t index;
    AudioEngine* e = EmitterArg(argc, args, &index);
    // The range test must come before EmitterInUse, which is then asked only about indices from 0
    // to the table size less one. An index out of range answers false without an error.
    Result_SetBool(result, e && index >= 0 && index < e->EmitterTableSize() && e->EmitterInUse(index));
}

// The three-float setters and getters.
template <int32_t (AudioEngine::*Set)(int32_t, float, float, float)>
FUNCTION_BUILTIN(F_EmitterSet3) {
    // The three values are read before the engine is tested, so argument handling does not depend
    // on audio being enabled.
    int32_t index;
    AudioEngine* e = EmitterArg(argc, args, &index);
    const float x = static_cast<float>(Arg_GetReal(argc, args, 1));
    const float y = static_cast<float>(Arg_GetReal(argc, args, 2));
    const float z = static_cast<float>(Arg_GetReal(argc, args, 3));
    if (e) CheckEmitter((e->*Set)(index, x, y, z), index);
}

// The engine fills all three components and Component picks the one to return, so x, y and z are
// three instances of one body. Component must be 0, 1 or 2, the bounds of v.
template <int32_t (AudioEngine::*Get)(int32_t, float*, float*, float*), int32_t Component>
FUNCTION_BUILTIN(F_EmitterGet3) {
    int32_t index;
    AudioEngine* e = EmitterArg(argc, args, &index);
    // The zeros are the answer when there is no engine to fill them in.
    float v[3] = {0, 0, 0};
    if (e) CheckEmitter((e->*Get)(index, &v[0], &v[1], &v[2]), index);
    Result_SetReal(result, v[Component]);
}

FUNCTION_BUILTIN(F_AudioEmitterFalloff) {
    int32_t index;
    AudioEngine* e = EmitterArg(argc, args, &index);
    const float ref = static_cast<float>(Arg_GetReal(argc, args, 1));
    const float max = static_cast<float>(Arg_GetReal(argc, args, 2));
    const float fac = static_cast<float>(Arg_GetReal(argc, args, 3));
    if (e) CheckEmitter(e->EmitterSetFalloff(index, ref, max, fac), index);
}

FUNCTION_BUILTIN(F_AudioEmitterGain) {
    int32_t index;
    AudioEngine* e = EmitterArg(argc, args, &index);
    // A negative gain is stored as 0, and F_AudioEmitterPitch does the same for pitch.
    const float gain = NonNegative(Arg_GetReal(argc, args, 1));
    if (e) CheckEmitter(e->EmitterSetGain(index, gain), index);
}

FUNCTION_BUILTIN(F_AudioEmitterPitch) {
    int32_t index;
    AudioEngine* e = EmitterArg(argc, args, &index);
    const float pitch = NonNegative(Arg_GetReal(argc, args, 1));
    if (e) CheckEmitter(e->EmitterSetPitch(index, pitch), index);
}

FUNCTION_BUILTIN(F_AudioEmitterGetGain) {
    int32_t index;
    AudioEngine* e = EmitterArg(argc, args, &index);
    // The answer with audio disabled: 0 for gain, but 1 for pitch in the getter below.
    float gain = 0.0f;
    if (e) CheckEmitter(e->EmitterGetGain(index, &gain), index);
    Result_SetReal(result, gain);
}

FUNCTION_BUILTIN(F_AudioEmitterGetPitch) {
    int32_t index;
    AudioEngine* e = EmitterArg(argc, args, &index);
    float pitch = 1.0f;
    if (e) CheckEmitter(e->EmitterGetPitch(index, &pitch), index);
    Result_SetReal(result, pitch);
}

FUNCTION_BUILTIN(F_AudioEmitterSetListenerMask) {
    int32_t index;
    AudioEngine* e = EmitterArg(argc, args, &index);
    const uint32_t mask = Arg_GetUInt32(argc, args, 1);
    if (e) CheckEmitter(e->EmitterSetListenerMask(index, mask), index);
}

FUNCTION_BUILTIN(F_AudioEmitterGetListenerMask) {
    int32_t index;
    AudioEngine* e = EmitterArg(argc, args, &index);
    // 1 is the mask reported without an engine, the same starting value the play calls use before
    // asking an emitter.
    uint32_t mask = 1;
    if (e) CheckEmitter(e->EmitterGetListenerMask(index, &mask), index);
    RValue_Free(&result);
    result.v32 = static_cast<int32_t>(mask);
    result.flags = 0;
    result.kind = VALUE_INT32;
}

FUNCTION_BUILTIN(F_AudioEmitterGetBus) {
    int32_t index;
    AudioEngine* e = EmitterArg(argc, args, &index);
    // Leaves result untouched, unlike the gain, pitch and mask getters, which write a default. The
    // same happens for a bus other than 0 or when there is no main bus struct.
    if (!e) return;
    uint32_t bus = 0;
    CheckEmitter(e->EmitterGetBusId(index, &bus), index);
    // Only the main bus has a struct the front end holds; the others are found through the bus
    // structs' own registry.
    if (bus == 0 && Audio_MainBus) Result_SetObject(result, Audio_MainBus);
}

// ---- The listener ----

void SetListener(int32_t argc, RValue* args, int32_t first, int32_t which)
{
    // Room for the longest case: orientation (which 2) takes six numbers, while position (0) and
    // velocity (1) take three.
    double v[6];
    const int32_t count = which == 2 ? 6 : 3;
    // first skips a leading listener index. All values are read before the listener is looked up,
    // so argument handling is the same without audio.
    for (int32_t i = 0; i < count; ++i) v[i] = Arg_GetReal(argc, args, first + i);
    ListenerState* l = AudioInterface_Listener();
    if (!l) return;
    // Narrows on use. Only entries below count have been set, so f(3) to f(5) belong to the
    // orientation case alone.
    auto f = [&](int32_t i) { return static_cast<float>(v[i]); };
    if (which == 0) l->SetPosition(f(0), f(1), f(2));
    if (which == 1) l->SetVelocity(f(0), f(1), f(2));
    if (which == 2) l->SetOrientation(f(0), f(1), f(2), f(3), f(4), f(5));
}

// The form without a listener index: its values start at argument 0.
template <int32_t Which>
FUNCTION_BUILTIN(F_ListenerSet) {
    SetListener(argc, args, 0, Which);
}

// The form with a listener index in front, which is why its rows ask for one more argument, 7
// against 6 for orientation. Any other index is ignored without an error.
template <int32_t Which>
FUNCTION_BUILTIN(F_ListenerSetIndexed) {
    // Listener 0 is the only one.
    if (Arg_GetInt32(argc, args, 0) == 0) SetListener(argc, args, 1, Which);
}

FUNCTION_BUILTIN(F_AudioListenerGetData) {
    const int32_t index = Arg_GetInt32(argc, args, 0);
    const ListenerState* l = AudioInterface_Listener();
    // -1 is returned when there is no listener or the index is not 0, so scripts should test for
    // it before using the map.
    int32_t map = -1;
    if (l && index == 0) {
        // Each entry is a key, a number and a string, with a null string for numeric entries. The
        // leading 12 must equal the number of entries, so change both together. Every successful
        // call makes a new map, and nothing here frees it.
        map = CreateDsMap(12, "x", double(l->position[0]), nullptr, "y", double(l->position[1]), nullptr, "z",
                          double(l->position[2]), nullptr, "vx", double(l->velocity[0]), nullptr, "vy",
                          double(l->velocity[1]), nullptr, "vz", double(l->velocity[2]), nullptr, "lookat_x",
                          double(l->at[0]), nullptr, "lookat_y", double(l->at[1]), nullptr, "lookat_z",
                          double(l->at[2]), nullptr, "up_x", double(l->up[0]), nullptr, "up_y", double(l->up[1]),
                          nullptr, "up_z", double(l->up[2]), nullptr);
    }
    RValue_Free(&result);
    result.v32 = map;
    result.flags = 0;
    result.kind = VALUE_INT32;
}

FUNCTION_BUILTIN(F_AudioGetListenerInfo) {
    const int32_t index = Arg_GetInt32(argc, args, 0);
    // A double, because this call answers with a real where F_AudioListenerGetData gives an int32.
    // In the map, "name" is the string entry: its number is 0.0 and its text follows.
    double map = -1;
    if (AudioInterface_Listener() && index == 0)
        map = CreateDsMap(3, "name", 0.0, "default", "mask", 1.0, nullptr, "index", 0.0, nullptr);
    Result_SetReal(result, map);
}

// One listener at most, and none when AudioInterface_Listener gives null.
FUNCTION_BUILTIN(F_AudioGetListenerCount) { Result_SetReal(result, AudioInterface_Listener() ? 1 : 0); }

FUNCTION_BUILTIN(F_AudioGetListenerMask) {
    AudioEngine* e = AudioInterface_Engine();
    RValue_Free(&result);
    // This is the engine-wide mask, not that of a sound or an emitter; it reads 0 without an
    // engine.
    result.v32 = e ? static_cast<int32_t>(e->GetListenerMask()) : 0;
    result.flags = 0;
    result.kind = VALUE_INT32;
}

FUNCTION_BUILTIN(F_AudioSetListenerMask) {
    const uint32_t mask = Arg_GetUInt32(argc, args, 0);
    if (AudioEngine* e = AudioInterface_Engine()) e->SetListenerMask(mask);
}

// Sets the gain with no listener index; F_AudioSetMasterGain does the same after checking the
// index.
FUNCTION_BUILTIN(F_AudioMasterGain) { AudioInterface_SetMasterGain(Arg_GetReal(argc, args, 0)); }

FUNCTION_BUILTIN(F_AudioSetMasterGain) {
    const int32_t listener = Arg_GetInt32(argc, args, 0);
    const double gain = Arg_GetReal(argc, args, 1);
    // Other listener indices are ignored without an error.
    if (listener == 0) AudioInterface_SetMasterGain(gain);
}

FUNCTION_BUILTIN(F_AudioGetMasterGain) {
    const int32_t listener = Arg_GetInt32(argc, args, 0);
    const ListenerState* l = AudioInterface_Listener();
    // The gain is read back from the listener, and is 0 when there is none or the index is not 0.
    Result_SetReal(result, l && listener == 0 ? l->Gain() : 0.0);
}

}  // namespace

void Function_SoundPlay_Register()
{
    // A count of -1 marks the three play calls with optional arguments, which test argc
    // themselves. Position, velocity and orientation rows are told apart by the template number
    // that SetListener receives as which.
    static const FunctionRow kRows[] = {
        {"audio_listener_position", F_ListenerSet<0>, 3},
        {"audio_listener_velocity", F_ListenerSet<1>, 3},
        {"audio_listener_orientation", F_ListenerSet<2>, 6},
        {"audio_emitter_create", F_AudioEmitterCreate, 0},
        {"audio_emitter_free", F_AudioEmitterFree, 1},
        {"audio_emitter_exists", F_AudioEmitterExists, 1},
        {"audio_emitter_get_x", F_EmitterGet3<&AudioEngine::EmitterGetPosition, 0>, 1},
        {"audio_emitter_get_y", F_EmitterGet3<&AudioEngine::EmitterGetPosition, 1>, 1},
        {"audio_emitter_get_z", F_EmitterGet3<&AudioEngine::EmitterGetPosition, 2>, 1},
        {"audio_emitter_position", F_EmitterSet3<&AudioEngine::EmitterSetPosition>, 4},
        {"audio_emitter_get_vx", F_EmitterGet3<&AudioEngine::EmitterGetVelocity, 0>, 1},
        {"audio_emitter_get_vy", F_EmitterGet3<&AudioEngine::EmitterGetVelocity, 1>, 1},
        {"audio_emitter_get_vz", F_EmitterGet3<&AudioEngine::EmitterGetVelocity, 2>, 1},
        {"audio_emitter_velocity", F_EmitterSet3<&AudioEngine::EmitterSetVelocity>, 4},
        {"audio_emitter_falloff", F_AudioEmitterFalloff, 4},
        {"audio_emitter_get_gain", F_AudioEmitterGetGain, 1},
        {"audio_emitter_gain", F_AudioEmitterGain, 2},
        {"audio_emitter_get_pitch", F_AudioEmitterGetPitch, 1},
        {"audio_emitter_pitch", F_AudioEmitterPitch, 2},
        {"audio_emitter_get_listener_mask", F_AudioEmitterGetListenerMask, 1},
        {"audio_emitter_set_listener_mask", F_AudioEmitterSetListenerMask, 2},
        {"audio_emitter_get_bus", F_AudioEmitterGetBus, 1},
        {"audio_play_sound", F_AudioPlaySound, -1},
        {"audio_play_sound_on", F_AudioPlaySoundOn, -1},
        {"audio_play_sound_at", F_AudioPlaySoundAt, -1},
        {"audio_play_sound_ext", F_AudioPlaySoundExt, 1},
        {"audio_master_gain", F_AudioMasterGain, 1},
        {"audio_listener_set_position", F_ListenerSetIndexed<0>, 4},
        {"audio_listener_set_velocity", F_ListenerSetIndexed<1>, 4},
        {"audio_listener_set_orientation", F_ListenerSetIndexed<2>, 7},
        {"audio_listener_get_data", F_AudioListenerGetData, 1},
        {"audio_set_master_gain", F_AudioSetMasterGain, 2},
        {"audio_get_master_gain", F_AudioGetMasterGain, 1},
        {"audio_get_listener_mask", F_AudioGetListenerMask, 0},
        {"audio_set_listener_mask", F_AudioSetListenerMask, 1},
        {"audio_get_listener_info", F_AudioGetListenerInfo, 0},
        {"audio_get_listener_count", F_AudioGetListenerCount, 0},
    };
    Function_AddRows(kRows);
}
