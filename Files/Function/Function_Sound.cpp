// The controls and queries over sounds and voices, the engine settings game code reaches, the
// deprecated music calls and the audio debug switch.
#include "Files/Function/Function_Sound.h"

#include <cmath>
#include <limits>

#include "Files/Base/Console.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Function/Function_Common.h"
#include "Files/Sound/Assets/Audio_SoundTables.h"
#include "Files/Sound/Audio_Interface.h"

// Turns calls from game code into calls on the audio engine. The usual built-in reads its
// arguments first, then asks AudioInterface_Engine for the engine, and with no engine it either
// does nothing or writes a fixed fallback answer. Sound arguments pass through Sound_ArgId, and
// the id may name a sound or a voice, so SoundOfId maps a voice back to its sound where the
// sound's own data is wanted. Templates over engine methods let one body serve several built-ins.
// Function_Sound_Register ties the script names to these functions and brings in the play, emitter
// and listener group as well.
int32_t Sound_ArgId(int32_t argc, RValue* args, int32_t index)
{
    return static_cast<int32_t>(Arg_GetRef(argc, args, index, REFTYPE_SOUND, false));
}

int32_t Sound_ArgPlayable(int32_t argc, RValue* args, int32_t index)
{
    const int32_t id = Sound_ArgId(argc, args, index);
    AudioEngine* e = AudioInterface_Engine();
    // The engine test comes first because SoundExists needs an engine, so with audio disabled no
    // id passes. The message counts arguments from 1: index 0 is reported as argument 1.
    if (!e || !e->SoundExists(id))
        ReportRuntimeError("%s argument %d invalid reference to (%s) - requested %d", Function_GetRunningName(),
                           index + 1, RefType_GetName(REFTYPE_SOUND), id);
    // If ReportRuntimeError returns, the rejected id still goes back to the caller.
    return id;
}

namespace {

void Result_SetInt32(RValue& result, int32_t value)
{
    // Whatever the result held before is released before its fields are overwritten; after the
    // overwrite there would be nothing left to release it by.
    RValue_Free(&result);
    result.v32 = value;
    result.flags = 0;
    result.kind = VALUE_INT32;
}

// The sound a voice plays, or the id itself for a sound.
int32_t SoundOfId(AudioEngine& e, int32_t id)
{
    // Sound ids come back unchanged, so callers can pass either sort of id without testing it
    // first.
    if (!Audio_IsInstanceId(id)) return id;
    const SoundInstance* voice = e.Voice_FindByInstance(id);
    // A voice the engine no longer finds gives -1, and callers must cope with that as a sound id.
    return voice ? voice->soundId : -1;
}

// The built-ins of the form f(sound id) that act on the engine, and do nothing when disabled.
template <void (AudioEngine::*Act)(int32_t)>
FUNCTION_BUILTIN(F_SoundAct) {
    // The argument is read before the engine is looked up, so reading it has the same effects with
    // audio disabled.
    const int32_t id = Sound_ArgId(argc, args, 0);
    if (AudioEngine* e = AudioInterface_Engine()) (e->*Act)(id);
}

// The method pointer is a template argument, so each use in the table below becomes a plain
// function of its own, with no state to carry. It fits only engine methods that take no
// parameters.
template <void (AudioEngine::*Act)()>
FUNCTION_BUILTIN(F_AllAct) {
    if (AudioEngine* e = AudioInterface_Engine()) (e->*Act)();
}

// StopAll takes an argument, so it cannot go through F_AllAct and has its own wrapper.
FUNCTION_BUILTIN(F_AudioStopAll) {
    if (AudioEngine* e = AudioInterface_Engine()) e->StopAll(true);
}

// The answer is a real 1 or 0, not a bool. The null test stands before the call through the method
// pointer, so a disabled engine reads as 0.
template <bool (AudioEngine::*Query)(int32_t)>
FUNCTION_BUILTIN(F_SoundIs) {
    const int32_t id = Sound_ArgId(argc, args, 0);
    AudioEngine* e = AudioInterface_Engine();
    Result_SetReal(result, e && (e->*Query)(id) ? 1 : 0);
}

// Accepts any kind of argument without converting the ones that cannot be an id: a missing
// argument, undefined, a struct or a reference to something else leaves id at -1.
FUNCTION_BUILTIN(F_AudioExists) {
    int32_t id = -1;
    const uint32_t kind = argc > 0 ? args[0].kind & RVALUE_KIND_MASK : VALUE_UNDEFINED;
    if (kind == VALUE_REF) {
        const int64_t payload = args[0].v64;
        // A reference packs its type tag in the high 32 bits and its index in the low 32. Sound 5
        // is 0x0100000200000005: the shift leaves 0x01000002, which equals REFTYPE_SOUND, and the
        // mask leaves 5. The cast to unsigned makes the shift fill with zeros.
        if (static_cast<int32_t>(static_cast<uint64_t>(payload) >> 32) == REFTYPE_SOUND)
            id = static_cast<int32_t>(payload & 0xFFFFFFFF);
    } else if (kind != VALUE_UNDEFINED && kind != VALUE_OBJECT) {
        // Other kinds, such as plain numbers, are converted to an int32 id.
        id = Arg_GetInt32(argc, args, 0);
    }
    AudioEngine* e = AudioInterface_Engine();
    Result_SetReal(result, e && e->SoundExists(id) ? 1 : 0);
}

// Makes the same SoundExists test as F_AudioExists, but converts the argument directly, with no
// special case for its kind.
FUNCTION_BUILTIN(F_AudioSoundIsPlayable) {
    const int32_t id = Arg_GetInt32(argc, args, 0);
    AudioEngine* e = AudioInterface_Engine();
    Result_SetReal(result, e && e->SoundExists(id) ? 1 : 0);
}

// A constant int32 1, whether or not there is an engine; F_AudioSystemIsAvailable is the one that
// tells the two cases apart.
FUNCTION_BUILTIN(F_AudioSystem) { Result_SetInt32(result, 1); }
FUNCTION_BUILTIN(F_AudioSystemIsAvailable) { Result_SetBool(result, AudioInterface_Engine() != nullptr); }
FUNCTION_BUILTIN(F_AudioSystemIsInitialised) { Result_SetBool(result, true); }

FUNCTION_BUILTIN(F_AudioFalloffSetModel) {
    const int32_t model = Arg_GetInt32(argc, args, 0);
    // With audio disabled the model is dropped, not kept for later.
    if (AudioEngine* e = AudioInterface_Engine()) e->SetFalloffModel(model);
}

FUNCTION_BUILTIN(F_AudioChannelNum) {
    const int32_t count = Arg_GetInt32(argc, args, 0);
    if (AudioEngine* e = AudioInterface_Engine()) e->SetChannelCount(count);
}

FUNCTION_BUILTIN(F_AudioGetType) {
    const int32_t id = Sound_ArgId(argc, args, 0);
    AudioEngine* e = AudioInterface_Engine();
    // A voice is looked up as the sound it plays, so both sorts of id give the same type. -1 means
    // there is no engine.
    Result_SetReal(result, e ? Audio_SoundIsStreamed(SoundOfId(*e, id)) : -1);
}

// The deprecated music calls only say so, with or without audio.
template <const char* Line>
FUNCTION_BUILTIN(F_Deprecated) {
    MainLogConsole.Output("%s", Line);
}
// For the deprecated call that returns a value: it logs the line like F_Deprecated, then answers
// false so the caller gets a defined result.
template <const char* Line>
FUNCTION_BUILTIN(F_DeprecatedFalse) {
    MainLogConsole.Output("%s", Line);
    Result_SetBool(result, false);
}
// These are named arrays because a string literal cannot be a template argument, while an array
// with static storage can. Each holds its own newline.
constexpr char kPlayMusic[] = "audio_play_music :: deprecated function\n";
constexpr char kStopMusic[] = "audio_stop_music :: deprecated function\n";
constexpr char kPauseMusic[] = "audio_pause_music :: deprecated function\n";
constexpr char kResumeMusic[] = "audio_resume_music :: deprecated function\n";
constexpr char kMusicIsPlaying[] = "audio_music_is_playing :: deprecated function\n";
constexpr char kMusicGain[] = "audio_music_gain :: deprecated function\n";

FUNCTION_BUILTIN(F_AudioSoundGain) {
    const int32_t id = Sound_ArgId(argc, args, 0);
    const float gain = Arg_GetFloat(argc, args, 1);
    const int32_t ms = Arg_GetInt32(argc, args, 2);
    // A negative gain is raised to 0 before the engine sees it, so -0.5 acts as 0. The third
    // argument is passed on as an integer.
    if (AudioEngine* e = AudioInterface_Engine()) e->SoundSetGain(id, gain < 0.0f ? 0.0f : gain, ms);
}

FUNCTION_BUILTIN(F_AudioSoundPitch) {
    const int32_t id = Sound_ArgId(argc, args, 0);
    const float pitch = Arg_GetFloat(argc, args, 1);
    // Unlike the gain above, the pitch is handed on as read.
    if (AudioEngine* e = AudioInterface_Engine()) e->SoundSetPitch(id, pitch);
}

FUNCTION_BUILTIN(F_AudioSoundLength) {
    const int32_t id = Sound_ArgId(argc, args, 0);
    AudioEngine* e = AudioInterface_Engine();
    // With audio disabled the length is -1, which cannot be mistaken for a real length; the gain
    // query below falls back to 0 and the pitch query to 1.
    Result_SetReal(result, e ? e->SoundGetLength(id) : -1.0);
}

FUNCTION_BUILTIN(F_AudioSoundGetGain) {
    const int32_t id = Sound_ArgId(argc, args, 0);
    AudioEngine* e = AudioInterface_Engine();
    Result_SetReal(result, e ? e->SoundGetGain(id) : 0.0);
}

FUNCTION_BUILTIN(F_AudioSoundGetPitch) {
    const int32_t id = Sound_ArgId(argc, args, 0);
    AudioEngine* e = AudioInterface_Engine();
    Result_SetReal(result, e ? e->SoundGetPitch(id) : 1.0);
}

FUNCTION_BUILTIN(F_AudioGetName) {
    const int32_t id = Sound_ArgId(argc, args, 0);
    // The engine is tested first, so with audio disabled the name is "<undefined>" even for an id
    // the sound table knows.
    const char* name = AudioInterface_Engine() ? Audio_SoundGetName(id) : nullptr;
    Result_SetString(result, name ? name : "<undefined>");
}

FUNCTION_BUILTIN(F_AudioSoundSetTrackPosition) {
    const int32_t id = Sound_ArgId(argc, args, 0);
    const float seconds = Arg_GetFloat(argc, args, 1);
    if (AudioEngine* e = AudioInterface_Engine()) e->SoundSetTrackPosition(id, seconds);
}

FUNCTION_BUILTIN(F_AudioSoundGetTrackPosition) {
    const int32_t id = Sound_ArgId(argc, args, 0);
    AudioEngine* e = AudioInterface_Engine();
    Result_SetReal(result, e ? e->SoundGetTrackPosition(id) : 0.0);
}

FUNCTION_BUILTIN(F_AudioSoundLoop) {
    const int32_t id = Sound_ArgId(argc, args, 0);
    const bool loop = Arg_GetBool(argc, args, 1);
    if (AudioEngine* e = AudioInterface_Engine()) e->SoundSetLoop(id, loop);
}

FUNCTION_BUILTIN(F_AudioSoundGetLoop) {
    const int32_t id = Sound_ArgId(argc, args, 0);
    AudioEngine* e = AudioInterface_Engine();
    Result_SetBool(result, e && e->SoundGetLoop(id));
}

// One body for the loop start and loop end setters; the position is kept as a double on its way to
// the engine, where the track position above is a float.
template <void (AudioEngine::*Set)(int32_t, double)>
FUNCTION_BUILTIN(F_LoopPointSet) {
    const int32_t id = Sound_ArgId(argc, args, 0);
    const double seconds = Arg_GetReal(argc, args, 1);
    if (AudioEngine* e = AudioInterface_Engine()) (e->*Set)(id, seconds);
}

template <double (AudioEngine::*Get)(int32_t)>
FUNCTION_BUILTIN(F_LoopPointGet) {
    const int32_t id = Sound_ArgId(argc, args, 0);
    AudioEngine* e = AudioInterface_Engine();
    Result_SetReal(result, e ? (e->*Get)(id) : 0.0);
}

FUNCTION_BUILTIN(F_AudioSoundGetAudioGroup) {
    const int32_t id = Sound_ArgId(argc, args, 0);
    AudioEngine* e = AudioInterface_Engine();
    // A voice reports the group of the sound it plays. No engine, a voice that is gone or an id
    // without a sound all end as a null sound, and so as -1.
    const CSound* sound = e ? Sound_Find(SoundOfId(*e, id)) : nullptr;
    Result_SetInt32(result, sound ? sound->audioGroupId : -1);
}

FUNCTION_BUILTIN(F_AudioSoundGetListenerMask) {
    const int32_t id = Sound_ArgId(argc, args, 0);
    AudioEngine* e = AudioInterface_Engine();
    // The mask keeps its bits but is returned as a signed int32, so a mask with all 32 bits set
    // reads as -1 in game code.
    Result_SetInt32(result, e ? static_cast<int32_t>(e->SoundGetListenerMask(id)) : 0);
}

FUNCTION_BUILTIN(F_AudioSoundSetListenerMask) {
    const int32_t id = Sound_ArgId(argc, args, 0);
    const uint32_t mask = Arg_GetUInt32(argc, args, 1);
    if (AudioEngine* e = AudioInterface_Engine()) e->SoundSetListenerMask(id, mask);
}

FUNCTION_BUILTIN(F_AudioDebug) {
    // Every other debug bit goes too: the audio view takes the overlay to itself.
    AudioInterface_SetDebugView(Arg_GetBool(argc, args, 0));
}

FUNCTION_BUILTIN(F_LinToDb) {
    const double x = Arg_GetReal(argc, args, 0);
    // Amplitude to decibels: 1 gives 0, 10 gives 20 and 0.5 gives about -6.02. Zero gives minus
    // infinity, the same value as the fallback without an engine, and a negative x gives NaN.
    Result_SetReal(result, AudioInterface_Engine() ? 20.0 * std::log10(x) : -std::numeric_limits<double>::infinity());
}

FUNCTION_BUILTIN(F_DbToLin) {
    const double x = Arg_GetReal(argc, args, 0);
    // The inverse of F_LinToDb: 0 gives 1, 20 gives 10 and -20 gives 0.1. Without an engine the
    // answer is 0, the amplitude that matches minus infinity.
    Result_SetReal(result, AudioInterface_Engine() ? std::pow(10.0, x / 20.0) : 0.0);
}

}  // namespace

void Function_Sound_Register()
{
    Function_SoundPlay_Register();
    // Each row holds the script name, the function and its argument count. The table is static, so
    // the rows outlive this call. A template row must name an engine method whose signature
    // matches the template's parameter, or it will not compile.
    static const FunctionRow kRows[] = {
        {"audio_system", F_AudioSystem, 0},
        {"audio_falloff_set_model", F_AudioFalloffSetModel, 1},
        {"audio_stop_sound", F_SoundAct<&AudioEngine::StopSound>, 1},
        {"audio_pause_sound", F_SoundAct<&AudioEngine::SoundPause>, 1},
        {"audio_resume_sound", F_SoundAct<&AudioEngine::SoundResume>, 1},
        {"audio_pause_all", F_AllAct<&AudioEngine::PauseAll>, 0},
        {"audio_resume_all", F_AllAct<&AudioEngine::ResumeAll>, 0},
        {"audio_is_playing", F_SoundIs<&AudioEngine::SoundIsPlaying>, 1},
        {"audio_is_paused", F_SoundIs<&AudioEngine::SoundIsPaused>, 1},
        {"audio_exists", F_AudioExists, 1},
        {"audio_system_is_available", F_AudioSystemIsAvailable, 0},
        {"audio_system_is_initialised", F_AudioSystemIsInitialised, 0},
        {"audio_sound_is_playable", F_AudioSoundIsPlayable, 1},
        {"audio_get_type", F_AudioGetType, 1},
        {"audio_channel_num", F_AudioChannelNum, 1},
        {"audio_play_music", F_Deprecated<kPlayMusic>, 2},
        {"audio_stop_music", F_Deprecated<kStopMusic>, 0},
        {"audio_pause_music", F_Deprecated<kPauseMusic>, 0},
        {"audio_resume_music", F_Deprecated<kResumeMusic>, 0},
        {"audio_music_is_playing", F_DeprecatedFalse<kMusicIsPlaying>, 0},
        {"audio_music_gain", F_Deprecated<kMusicGain>, 2},
        {"audio_sound_gain", F_AudioSoundGain, 3},
        {"audio_sound_pitch", F_AudioSoundPitch, 2},
        {"audio_stop_all", F_AudioStopAll, 0},
        {"audio_sound_length", F_AudioSoundLength, 1},
        {"audio_sound_get_gain", F_AudioSoundGetGain, 1},
        {"audio_sound_get_pitch", F_AudioSoundGetPitch, 1},
        {"audio_get_name", F_AudioGetName, 1},
        {"audio_sound_set_track_position", F_AudioSoundSetTrackPosition, 2},
        {"audio_sound_get_track_position", F_AudioSoundGetTrackPosition, 1},
        {"audio_sound_loop", F_AudioSoundLoop, 2},
        {"audio_sound_get_loop", F_AudioSoundGetLoop, 1},
        {"audio_sound_loop_start", F_LoopPointSet<&AudioEngine::SoundSetLoopStart>, 2},
        {"audio_sound_get_loop_start", F_LoopPointGet<&AudioEngine::SoundGetLoopStart>, 1},
        {"audio_sound_loop_end", F_LoopPointSet<&AudioEngine::SoundSetLoopEnd>, 2},
        {"audio_sound_get_loop_end", F_LoopPointGet<&AudioEngine::SoundGetLoopEnd>, 1},
        {"audio_sound_get_audio_group", F_AudioSoundGetAudioGroup, 1},
        {"audio_sound_get_listener_mask", F_AudioSoundGetListenerMask, 1},
        {"audio_sound_set_listener_mask", F_AudioSoundSetListenerMask, 2},
        {"audio_debug", F_AudioDebug, 1},
        {"lin_to_db", F_LinToDb, 1},
        {"db_to_lin", F_DbToLin, 1},
    };
    Function_AddRows(kRows);
}
