/*
 * Stores input frames and plays them back in two separate ways. The raw recording writes the frame
 * layer as one fixed-size record per frame to an open file, and its playback replaces the live
 * poll. The replay gathers number values in a memory buffer, behind a header with the random
 * generator's state, and is compressed when saved; its playback overwrites the polled frame. In
 * both, the writing and reading functions have to go through the fields in the same order, since
 * nothing in the data names them.
 */
#include "Files/IO/IO_Recording.h"

#include <cstring>
#include <string>

#include "Files/Base/Common.h"
#include "Files/Base/Console.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Buffer/Values/IBuffer.h"
#include "Files/IO/Base/LoadSave.h"
#include "Files/IO/IO_Keyboard.h"
#include "Files/IO/IO_Main.h"
#include "Files/Support/Support_Async.h"
#include "Files/Support/Values/Support_Data_Structures.h"
#include "Platform/MemoryManager.h"

namespace {

// ---- Raw recording: one packed little-endian record per frame, written field by field so the
// layout never depends on the compiler's.

struct RawRecording {
    std::string file;
    // Never true together with playback; IO_SetRawRecording lets playback win.
    bool record = false;
    bool playback = false;
    // Can be null while one of the flags is on, when the name was empty or the file did not open.
    FILE* stream = nullptr;
};
RawRecording g_raw;

// Appends fields one after another with no bounds check, so what is written for a frame has to fit
// in IO_RAW_FRAME_BYTES.
class FrameWriter {
public:
    // The bytes go out in the machine's own order.
    void Int(int32_t v) { Bytes(&v, 4); }
    void Bytes(const void* p, size_t n) {
        std::memcpy(m_data + m_at, p, n);
        m_at += n;
    }
    uint8_t m_data[IO_RAW_FRAME_BYTES];
    // Also the record's length once the last field is in; the bytes of m_data beyond it are unset.
    size_t m_at = 0;
};

// The counterpart of FrameWriter. It borrows the data, which has to outlive it, and does not check
// for the end.
class FrameReader {
public:
    explicit FrameReader(const uint8_t* data) : m_data(data) {}
    int32_t Int() {
        int32_t v;
        Bytes(&v, 4);
        return v;
    }
    void Bytes(void* p, size_t n) {
        std::memcpy(p, m_data + m_at, n);
        m_at += n;
    }

private:
    const uint8_t* m_data;
    size_t m_at = 0;
};

// The whole text array goes into each record, 1025 code points of 4 bytes. Another maximum length
// would shift every field after it and make existing files unreadable.
static_assert(sizeof(uint32_t) * (IO_KEYBOARD_STRING_MAX + 1) == 4100);

}  // namespace

// Setting the stream to null makes a second call harmless. The flags stay as they are.
void IO_CloseRawRecording() {
    if (g_raw.stream != nullptr) std::fclose(g_raw.stream);
    g_raw.stream = nullptr;
}

void IO_SetRawRecording(const char* file, bool record, bool playback) {
    // The earlier file has to be closed before its stream is replaced.
    IO_CloseRawRecording();
    g_raw.file = file != nullptr ? file : "";
    g_raw.playback = playback;
    g_raw.record = record && !playback;
    if (g_raw.file.empty() || !(g_raw.record || g_raw.playback)) return;
    // Recording empties an existing file of that name.
    g_raw.stream = File_OpenUTF8(g_raw.file.c_str(), g_raw.record ? "w+b" : "rb");
    // Buffering can only be changed before the first read or write on the stream.
    if (g_raw.stream != nullptr) std::setvbuf(g_raw.stream, nullptr, _IONBF, 0);
}

bool IO_RawRecording() { return g_raw.record; }
// Tells the mode and not whether a file is open: with a file that did not open, IO_Update still
// leaves the live sources out.
bool IO_RawPlayback() { return g_raw.playback; }

// The fields add up to 5146 bytes. IO_ReadRecordedFrame takes IO_RAW_FRAME_BYTES per frame, so the
// two have to agree or the second record would be read out of step.
void IO_WriteRecordedFrame() {
    if (g_raw.stream == nullptr) return;
    const IOInputState& f = IO_FrameState;
    FrameWriter w;
    w.Int(f.keyboardLastChar);
    w.Bytes(f.keyboardString, sizeof f.keyboardString);
    w.Int(f.keyboardLastKey);
    w.Int(f.keyboardKey);
    w.Bytes(f.keyDown, IO_KEY_COUNT);
    w.Bytes(f.keyReleased, IO_KEY_COUNT);
    w.Bytes(f.keyPressed, IO_KEY_COUNT);
    w.Bytes(f.mouseLastButton, sizeof f.mouseLastButton);
    w.Bytes(f.mouseButton, sizeof f.mouseButton);
    w.Bytes(f.mouseDown, sizeof f.mouseDown);
    w.Bytes(f.mouseReleased, sizeof f.mouseReleased);
    w.Bytes(f.mousePressed, sizeof f.mousePressed);
    w.Bytes(f.wheelUp, IO_DEVICE_COUNT);
    w.Bytes(f.wheelDown, IO_DEVICE_COUNT);
    // The cursor's position stands for the one the system's pointer had.
    w.Int(f.deviceX[0]);
    w.Int(f.deviceY[0]);
    w.Int(IO_MouseX);
    w.Int(IO_MouseY);
    // One write for the whole record, flushed at once, so the frames so far are out of the program
    // if it ends abruptly.
    std::fwrite(w.m_data, 1, w.m_at, g_raw.stream);
    std::fflush(g_raw.stream);
}

bool IO_ReadRecordedFrame() {
    if (g_raw.stream == nullptr) return false;
    uint8_t data[IO_RAW_FRAME_BYTES];
    // A cut last record is the end of the file too.
    if (std::fread(data, 1, sizeof data, g_raw.stream) != sizeof data) return false;
    IOInputState& f = IO_FrameState;
    FrameReader r(data);
    f.keyboardLastChar = r.Int();
    r.Bytes(f.keyboardString, sizeof f.keyboardString);
    // Ends the text even if the record holds no zero.
    f.keyboardString[IO_KEYBOARD_STRING_MAX] = 0;
    // The length is not in the record, so it is counted again up to the first zero.
    int32_t length = 0;
    while (length < IO_KEYBOARD_STRING_MAX && f.keyboardString[length] != 0) ++length;
    f.keyboardStringLength = length;
    f.keyboardLastKey = r.Int();
    f.keyboardKey = r.Int();
    r.Bytes(f.keyDown, IO_KEY_COUNT);
    r.Bytes(f.keyReleased, IO_KEY_COUNT);
    r.Bytes(f.keyPressed, IO_KEY_COUNT);
    r.Bytes(f.mouseLastButton, sizeof f.mouseLastButton);
    r.Bytes(f.mouseButton, sizeof f.mouseButton);
    r.Bytes(f.mouseDown, sizeof f.mouseDown);
    r.Bytes(f.mouseReleased, sizeof f.mouseReleased);
    r.Bytes(f.mousePressed, sizeof f.mousePressed);
    r.Bytes(f.wheelUp, IO_DEVICE_COUNT);
    r.Bytes(f.wheelDown, IO_DEVICE_COUNT);
    f.deviceX[0] = r.Int();
    f.deviceY[0] = r.Int();
    // Read after the device position, in the order they were written; IO_Update works out the
    // deltas from these two afterwards.
    IO_MouseX = r.Int();
    IO_MouseY = r.Int();
    return true;
}

// ---- Replays

namespace {

InputReplay g_replay;

// Buffers take their values as RValues, so integers pass through a double, which holds every
// 32-bit integer exactly.
void WriteNumber(IBuffer* b, int32_t type, double value) {
    RValue v;
    RValue_SetReal(&v, value);
    b->Write(type, &v);
}
void WriteS32(IBuffer* b, int32_t value) { WriteNumber(b, BUFFER_S32, value); }
void WriteU32(IBuffer* b, uint32_t value) { WriteNumber(b, BUFFER_U32, value); }

// Brings a number from the file back to 0 or 1; negative values count as 0.
uint8_t FlagOf(int32_t value) { return value > 0 ? 1 : 0; }

// Used for both writing and reading, so a file's flags alone decide how many devices a frame
// holds. REPLAY_POINTERS outweighs REPLAY_POINTER0.
int32_t PointerDevices(int32_t flags) {
    if (flags & REPLAY_POINTERS) return IO_DEVICE_COUNT;
    return (flags & REPLAY_POINTER0) ? 1 : 0;
}

// A device takes 21 numbers and the keyboard 773, so a frame with one pointer and the keyboard has
// 794. The typed text and the last character are not among them.
void WriteFrame(IBuffer* b, int32_t flags) {
    const IOInputState& f = IO_FrameState;
    for (int32_t i = 0; i < PointerDevices(flags); ++i) {
        WriteS32(b, f.deviceX[i]);
        WriteS32(b, f.deviceY[i]);
        WriteS32(b, f.mouseLastButton[i]);
        WriteS32(b, f.mouseButton[i]);
        for (int32_t k = 0; k < IO_BUTTON_COUNT; ++k) {
            WriteS32(b, f.mouseDown[i][k]);
            WriteS32(b, f.mouseReleased[i][k]);
            WriteS32(b, f.mousePressed[i][k]);
        }
        WriteS32(b, f.wheelUp[i]);
        WriteS32(b, f.wheelDown[i]);
    }
    if ((flags & REPLAY_KEYBOARD) == 0) return;
    WriteS32(b, f.keyboardLastKey);
    WriteS32(b, f.keyboardKey);
    for (int32_t k = 0; k < IO_KEY_COUNT; ++k) {
        WriteS32(b, f.keyDown[k]);
        WriteS32(b, f.keyReleased[k]);
        WriteS32(b, f.keyPressed[k]);
    }
    // The array order is held, pressed, released, but the file has pressed, released, held;
    // ReadFrame undoes the same change of order.
    uint8_t any[3];
    IO_GetAnyKeyFlags(any);
    WriteS32(b, any[1]);  // pressed
    WriteS32(b, any[2]);  // released
    WriteS32(b, any[0]);  // held
}

void ReadFrame(IBuffer* b, int32_t flags) {
    IOInputState& f = IO_FrameState;
    for (int32_t i = 0; i < PointerDevices(flags); ++i) {
        f.deviceX[i] = b->ReadInt32();
        f.deviceY[i] = b->ReadInt32();
        f.mouseLastButton[i] = b->ReadInt32();
        f.mouseButton[i] = b->ReadInt32();
        for (int32_t k = 0; k < IO_BUTTON_COUNT; ++k) {
            f.mouseDown[i][k] = FlagOf(b->ReadInt32());
            f.mouseReleased[i][k] = FlagOf(b->ReadInt32());
            f.mousePressed[i][k] = FlagOf(b->ReadInt32());
        }
        f.wheelUp[i] = FlagOf(b->ReadInt32());
        f.wheelDown[i] = FlagOf(b->ReadInt32());
    }
    // The separate mouse position has to follow device 0. A replay without pointers leaves the
    // polled one in place.
    if (PointerDevices(flags) > 0) {
        IO_MouseX = f.deviceX[0];
        IO_MouseY = f.deviceY[0];
    }
    // Without this flag the keyboard state stays as it was polled.
    if ((flags & REPLAY_KEYBOARD) == 0) return;
    f.keyboardLastKey = b->ReadInt32();
    f.keyboardKey = b->ReadInt32();
    for (int32_t k = 0; k < IO_KEY_COUNT; ++k) {
        f.keyDown[k] = FlagOf(b->ReadInt32());
        f.keyReleased[k] = FlagOf(b->ReadInt32());
        f.keyPressed[k] = FlagOf(b->ReadInt32());
    }
    uint8_t any[3];
    any[1] = FlagOf(b->ReadInt32());
    any[2] = FlagOf(b->ReadInt32());
    any[0] = FlagOf(b->ReadInt32());
    IO_SetAnyKeyFlags(any);
}

// The file's bytes from the game's directory, else from the save area; null when neither has it.
uint8_t* ReadReplayFile(const char* name, int32_t* size) {
    std::string path;
    uint8_t* bytes = nullptr;
    if (LoadSave_BundlePath(path, name) == 0 && !path.empty()) bytes = LoadSave_ReadFile(path.c_str(), size);
    // The save area is tried only when the first place gave no bytes. A path counts when the call
    // returns 0 and the path is not empty.
    if (bytes == nullptr && LoadSave_SavePath(path, name) == 0 && !path.empty())
        bytes = LoadSave_ReadFile(path.c_str(), size);
    return bytes;
}

// The decompressed replay as a new fixed buffer in the table; -1 when the bytes do not inflate.
int32_t InflateIntoTable(uint8_t* bytes, int32_t size) {
    const int32_t packed = CreateBufferFromMemory(bytes, size, BUFFER_FIXED, 1);
    int32_t length = 0;
    uint8_t* inflated = Buffer_Get(packed)->Decompress(&length);
    // The packed copy is needed only for inflating; freeing it before the null test returns its
    // slot on failure too.
    FreeBuffer(packed);
    if (inflated == nullptr) return -1;
    return CreateBufferFromMemory(inflated, length, BUFFER_FIXED, 1);
}

}  // namespace

InputReplay& InputReplay_State() { return g_replay; }

void InputReplay_Reset() {
    // The name is owned here and has to be freed before the assignment below overwrites the
    // pointer.
    MEM_FREE(g_replay.name);
    g_replay = InputReplay{};
}

bool InputReplay_IsRecording() { return g_replay.recording; }
bool InputReplay_IsPlaying() { return g_replay.playing; }
// The buffer is kept, so that InputReplay_Save can still write what was recorded.
void InputReplay_StopRecording() { g_replay.recording = false; }

void InputReplay_StartRecording(int32_t flags) {
    if (g_replay.playing) return MainLogConsole.Output("Input already playing back, can't record\n");
    if (g_replay.recording) return MainLogConsole.Output("Input already recording, can't record\n");
    // A stopped recording keeps its buffer until it is saved, and until then no new one can start.
    if (g_replay.recordBuffer != -1) return MainLogConsole.Output("Record buffer already set, can't record\n");
    const int32_t index = AllocBufferIndex();
    IBuffer* b = new IBuffer(1024, BUFFER_GROW, 1);
    Buffer_Store(index, b);
    g_replay.recordBuffer = index;
    g_replay.recording = true;
    g_replay.flags = flags;
    RandomState random;
    // The generator's state goes into the header so that a played run can draw the same random
    // numbers as the recorded one.
    RandomState_Save(&random);
    WriteS32(b, INPUT_REPLAY_VERSION);
    WriteU32(b, random.seed);
    WriteU32(b, random.index);
    for (uint32_t word : random.words) WriteU32(b, word);
    WriteS32(b, g_replay.reserved);
    // The number of frames is not known yet. The place of the 0 written next is remembered, and
    // InputReplay_Save puts the real count there.
    g_replay.headerPosition = b->m_cursor;
    WriteS32(b, 0);
    WriteS32(b, flags);
    b->WriteString(g_replay.name);
    g_replay.framesProcessed = 0;
}

void InputReplay_RecordFrame() {
    if (!g_replay.recording) return MainLogConsole.Output("Not recording, can't record frame\n");
    IBuffer* b = Buffer_Get(g_replay.recordBuffer);
    if (b == nullptr) return MainLogConsole.Output("Unable to find RecordBuffer, can't record frame\n");
    ++g_replay.frameCount;
    ++g_replay.framesProcessed;
    WriteFrame(b, g_replay.flags);
}

void InputReplay_Save(const char* name) {
    g_replay.recording = false;
    IBuffer* b = Buffer_Get(g_replay.recordBuffer);
    if (b == nullptr) return MainLogConsole.Output("Unable to find RecordBuffer, can't save recording\n");
    // Goes back to the placeholder in the header. The seek to the end afterwards is needed because
    // the cursor serves as the length to compress; without it the frames would be cut off.
    b->Seek(BUFFER_SEEK_START, g_replay.headerPosition);
    WriteS32(b, g_replay.frameCount);
    b->Seek(BUFFER_SEEK_END, 0);
    int32_t length = 0;
    uint8_t* packed = b->Compress(0, b->m_cursor, &length);
    // On this way out the record buffer stays, so saving can be tried again.
    if (packed == nullptr || length <= 0) {
        MEM_FREE(packed);
        return MainLogConsole.Output("Unable to Compress buffer\n");
    }
    LoadSave_WriteFile(name, packed, static_cast<size_t>(length));
    MEM_FREE(packed);
    FreeBuffer(g_replay.recordBuffer);
    g_replay.recordBuffer = -1;
}

void InputReplay_Load(const char* name) {
    int32_t size = 0;
    // Until the file is read and inflated nothing of the current replay is touched, so a failed
    // load leaves the earlier one playable.
    uint8_t* bytes = name != nullptr ? ReadReplayFile(name, &size) : nullptr;
    if (bytes == nullptr)
        return MainLogConsole.Output("Unable to load file unable to playback input %s\n", name ? name : "");
    const int32_t index = InflateIntoTable(bytes, size);
    if (index < 0) return MainLogConsole.Output("Unable to load file unable to playback input %s\n", name);
    // The earlier replay is done with; keeping it would only leak its slot.
    if (g_replay.playbackBuffer != -1 && g_replay.playbackBuffer != index) FreeBuffer(g_replay.playbackBuffer);
    g_replay.playbackBuffer = index;
    IBuffer* b = Buffer_Get(index);
    const int32_t version = b->ReadInt32();
    if (version != INPUT_REPLAY_VERSION) {
        // Nothing of a refused file is ever played.
        g_replay.playbackSize = 0;
        return MainLogConsole.Output("Version mismatch in input playback %d to %d \n", version, INPUT_REPLAY_VERSION);
    }
    RandomState random;
    random.seed = static_cast<uint32_t>(b->ReadInt32());
    // Keeps the low four bits, so the index lies in 0..15 whatever the file says: 17 becomes 1.
    random.index = static_cast<uint32_t>(b->ReadInt32()) & 15u;
    for (uint32_t& word : random.words) word = static_cast<uint32_t>(b->ReadInt32());
    // The generator is set here, at loading, and not when playback starts.
    RandomState_Restore(&random);
    // Skips the reserved number of the header, so that the next read meets the frame count.
    b->ReadInt32();
    g_replay.frameCount = b->ReadInt32();
    g_replay.flags = b->ReadInt32();
    MEM_FREE(g_replay.name);
    g_replay.name = b->ReadString();
    // The cursor now stands at the first frame, where InputReplay_PlayFrame goes on reading.
    g_replay.playbackSize = b->m_usedSize;
    g_replay.framesProcessed = 0;
    MainLogConsole.Output("Found input playback of %d frames \n", g_replay.frameCount);
}

void InputReplay_StartPlayback() {
    if (g_replay.playing) return MainLogConsole.Output("Input already playing back\n");
    if (g_replay.recording) return MainLogConsole.Output("Input already recording, can't playback\n");
    // A refused file leaves nothing to play.
    if (g_replay.playbackSize <= 0) return;
    g_replay.playing = true;
}

// Ends playback and tells the game through an async event. The cursor is not set back, so a replay
// that ran to its end has to be loaded again before it can play.
void InputReplay_PostStopped() {
    g_replay.playing = false;
    PostAsyncEvent(CreateDsMap(1, "type", 0.0, "ReplayPlaybackStopped"), 75);
}

void InputReplay_PlayFrame() {
    if (g_replay.recording) return MainLogConsole.Output("Recording, can't playback frame\n");
    IBuffer* b = Buffer_Get(g_replay.playbackBuffer);
    if (b == nullptr) return MainLogConsole.Output("Unable to find PlayBuffer, can't playback frame\n");
    // The end is judged by the cursor and not by the frame count: with 1000 bytes playback stops
    // once the cursor reaches 984. That frame keeps its polled input.
    if (b->m_cursor >= g_replay.playbackSize - 16) {
        MainLogConsole.Output("Ending playback as we have reached the end of the buffer %d\n", g_replay.playbackSize);
        return InputReplay_PostStopped();
    }
    ++g_replay.framesProcessed;
    ReadFrame(b, g_replay.flags);
}
