// XQAL: the audio engine's own OpenAL-style playback library. Game-facing layers reach sources,
// buffers and the listener only through these entry points; each takes the context lock.
#pragma once

#include <cstdint>

// Source parameters.
constexpr int32_t AL_SOURCE_RELATIVE = 0x202;
constexpr int32_t AL_CONE_INNER_ANGLE = 0x1001;
constexpr int32_t AL_CONE_OUTER_ANGLE = 0x1002;
constexpr int32_t AL_PITCH = 0x1003;
constexpr int32_t AL_POSITION = 0x1004;
constexpr int32_t AL_DIRECTION = 0x1005;
constexpr int32_t AL_VELOCITY = 0x1006;
constexpr int32_t AL_LOOPING = 0x1007;
constexpr int32_t AL_BUFFER = 0x1009;
constexpr int32_t AL_GAIN = 0x100A;
constexpr int32_t AL_MIN_GAIN = 0x100D;
constexpr int32_t AL_MAX_GAIN = 0x100E;
constexpr int32_t AL_ORIENTATION = 0x100F;
constexpr int32_t AL_SOURCE_STATE = 0x1010;
constexpr int32_t AL_BUFFERS_QUEUED = 0x1015;
constexpr int32_t AL_BUFFERS_PROCESSED = 0x1016;
constexpr int32_t AL_LOOP_START = 0x1018;  // the engine's own: loop points in seconds
constexpr int32_t AL_LOOP_END = 0x1019;
constexpr int32_t AL_REFERENCE_DISTANCE = 0x1020;
constexpr int32_t AL_ROLLOFF_FACTOR = 0x1021;
constexpr int32_t AL_CONE_OUTER_GAIN = 0x1022;
constexpr int32_t AL_MAX_DISTANCE = 0x1023;
constexpr int32_t AL_SEC_OFFSET = 0x1024;
constexpr int32_t AL_SAMPLE_OFFSET = 0x1025;
constexpr int32_t AL_BYTE_OFFSET = 0x1026;
constexpr int32_t AL_SOURCE_TYPE = 0x1027;
constexpr int32_t AL_SOURCE_DOPPLER_FACTOR = 0xC000;
constexpr int32_t AL_SOURCE_DISTANCE_MODEL = 0xD000;
constexpr int32_t AL_DIRECT_OUTPUT = 0xE000;

// Source states and types.
constexpr int32_t AL_INITIAL = 0x1011;
constexpr int32_t AL_PLAYING = 0x1012;
constexpr int32_t AL_PAUSED = 0x1013;
constexpr int32_t AL_STOPPED = 0x1014;
constexpr int32_t AL_UNDETERMINED = 0x1030;

// Buffer formats: the four classic ones, the multichannel device formats and the float ones.
constexpr int32_t AL_FORMAT_MONO8 = 0x1100;
constexpr int32_t AL_FORMAT_MONO16 = 0x1101;
constexpr int32_t AL_FORMAT_STEREO8 = 0x1102;
constexpr int32_t AL_FORMAT_STEREO16 = 0x1103;
constexpr int32_t AL_FORMAT_QUAD8 = 0x1204;
constexpr int32_t AL_FORMAT_QUAD16 = 0x1205;
constexpr int32_t AL_FORMAT_QUAD32 = 0x1206;
constexpr int32_t AL_FORMAT_51CHN8 = 0x120A;
constexpr int32_t AL_FORMAT_51CHN16 = 0x120B;
constexpr int32_t AL_FORMAT_51CHN32 = 0x120C;
constexpr int32_t AL_FORMAT_61CHN8 = 0x120D;
constexpr int32_t AL_FORMAT_61CHN16 = 0x120E;
constexpr int32_t AL_FORMAT_61CHN32 = 0x120F;
constexpr int32_t AL_FORMAT_71CHN8 = 0x1210;
constexpr int32_t AL_FORMAT_71CHN16 = 0x1211;
constexpr int32_t AL_FORMAT_71CHN32 = 0x1212;
constexpr int32_t AL_FORMAT_QUAD8_LOKI = 0x10004;
constexpr int32_t AL_FORMAT_QUAD16_LOKI = 0x10005;
constexpr int32_t AL_FORMAT_MONO_FLOAT32 = 0x10010;
constexpr int32_t AL_FORMAT_STEREO_FLOAT32 = 0x10011;
constexpr int32_t AL_FORMAT_MONO_DOUBLE = 0x10012;
constexpr int32_t AL_FORMAT_STEREO_DOUBLE = 0x10013;

// Buffer queries.
constexpr int32_t AL_FREQUENCY = 0x2001;
constexpr int32_t AL_BITS = 0x2002;
constexpr int32_t AL_CHANNELS = 0x2003;
constexpr int32_t AL_SIZE = 0x2004;

// Distance models; 0xD007 and 0xD008 are the engine's own.
constexpr int32_t AL_NONE = 0;
constexpr int32_t AL_INVERSE_DISTANCE = 0xD001;
constexpr int32_t AL_INVERSE_DISTANCE_CLAMPED = 0xD002;
constexpr int32_t AL_LINEAR_DISTANCE = 0xD003;
constexpr int32_t AL_LINEAR_DISTANCE_CLAMPED = 0xD004;
constexpr int32_t AL_EXPONENT_DISTANCE = 0xD005;
constexpr int32_t AL_EXPONENT_DISTANCE_CLAMPED = 0xD006;
constexpr int32_t AL_INVERSE_DISTANCE_SCALED = 0xD007;
constexpr int32_t AL_EXPONENT_DISTANCE_SCALED = 0xD008;

// Error codes.
constexpr int32_t AL_NO_ERROR = 0;
constexpr int32_t AL_INVALID_NAME = 0xA001;
constexpr int32_t AL_INVALID_ENUM = 0xA002;
constexpr int32_t AL_INVALID_VALUE = 0xA003;

class MixBus;

// Bytes per sample and channel count of a format; 0 for a value that is no format.
int32_t FormatBytes(int32_t format);
int32_t FormatChannels(int32_t format);
// Whether the distance-model value is one the engine knows (0 or 0xD001-0xD008).
bool XQAL_IsDistanceModel(int32_t model);

// Sources.
void xqalGenSources(int32_t count, uint32_t* ids);
void xqalDeleteSources(int32_t count, const uint32_t* ids);
void xqalSourcePlay(uint32_t id);
void xqalSourcePlayv(int32_t count, const uint32_t* ids);
void xqalSourcePause(uint32_t id);
void xqalSourceStop(uint32_t id);
void xqalSourceQueueBuffers(uint32_t id, int32_t count, const uint32_t* buffers);
void xqalSourceUnqueueBuffers(uint32_t id, int32_t count, uint32_t* buffers);
void xqalSourcef(uint32_t id, int32_t parameter, float value);
void xqalSourcei(uint32_t id, int32_t parameter, int32_t value);
void xqalSource3f(uint32_t id, int32_t parameter, float x, float y, float z);
void xqalSourced(uint32_t id, int32_t parameter, double seconds);
void xqalGetSourcef(uint32_t id, int32_t parameter, float* out);
void xqalGetSourcei(uint32_t id, int32_t parameter, int32_t* out);
void xqalSourceListenerMask(uint32_t id, uint32_t mask);
void xqalSourceBus(uint32_t id, MixBus* bus);
void xqalSetListenerMask(uint32_t mask);
void xqalDistanceModel(int32_t model);

// Buffers. The data is referenced, not copied, unless xqalBufferOwnData hands it over.
void xqalGenBuffers(int32_t count, uint32_t* ids);
void xqalDeleteBuffers(int32_t count, const uint32_t* ids);
void xqalBufferData(uint32_t id, int32_t format, const void* data, int32_t size, int32_t frequency);
void xqalBufferOwnData(uint32_t id);
void xqalBufferName(uint32_t id, const char* name);
void xqalGetBufferi(uint32_t id, int32_t parameter, int32_t* out);
bool xqalIsBuffer(uint32_t id);

// Listener.
void xqalListener3f(int32_t parameter, float x, float y, float z);
void xqalListenerf(int32_t parameter, float value);
void xqalListenerfv(int32_t parameter, const float* values);

// Errors: the process-wide last error, read and cleared.
int32_t xqalGetError();
int32_t xqalCheckError(const char* label);
