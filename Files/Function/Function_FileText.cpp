// file_text_* and file_bin_*: numbered handles (1 to 31) over whole files held in memory.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Files/Base/Console.h"
#include "Files/Code/Values/Code_Convert.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Values/RValue.h"
#include "Files/Function/Function_File.h"
#include "Files/Function/Function_FileInternal.h"
#include "Files/IO/Base/LoadSave.h"
#include "Files/IO/LoadSaveFOpen.h"

namespace {

// The state doubles as the in-use mark: kTextFree is an unused slot, and the other two decide
// which built-ins accept the handle.
enum TextState : int32_t { kTextFree = 0, kTextRead = 1, kTextWrite = 2 };

// One binary handle. The path is kept because file_bin_rewrite opens it again, and the mode
// decides the byte access: 0 reads, 1 writes, 2 does both.
struct BinarySlot {
    bool inUse = false;
    std::string path;
    int32_t mode = 0;
    LoadSaveFile* file = nullptr;
};

// One text handle. The file belongs to the slot from opening until file_text_close or
// FileText_CloseAll.
struct TextSlot {
    int32_t state = kTextFree;
    std::string path;
    LoadSaveFile* file = nullptr;
};

// Index 0 is never handed out: handles run from 1.
BinarySlot g_binary[FILE_SLOT_COUNT + 1];
TextSlot g_text[FILE_SLOT_COUNT + 1];

// Gives the lowest free handle: with 1, 2 and 3 open and 2 then closed, the next one is 2. Nothing
// is reserved here; a slot counts as taken only once the caller marks it. When all 31 are in use
// the error is reported and the result is -1.
template <class Slot, class Free>
int32_t LowestFree(Slot (&slots)[FILE_SLOT_COUNT + 1], Free isFree) {
    for (int32_t i = 1; i <= FILE_SLOT_COUNT; ++i)
        if (isFree(slots[i])) return i;
    ReportRuntimeError("Cannot open another file (maximum exceeded).");
    return -1;
}

bool InRange(int32_t id) { return id >= 1 && id <= FILE_SLOT_COUNT; }

// Turns argument 0 into an open slot, or reports the caller's message and gives null. The range is
// tested before the table is indexed, as game code can pass any number.
BinarySlot* OpenBinary(int32_t argc, RValue* args, const char* error) {
    const int32_t id = Arg_GetInt32(argc, args, 0);
    if (!InRange(id) || !g_binary[id].inUse) {
        ReportRuntimeError("%s", error);
        return nullptr;
    }
    return &g_binary[id];
}

// The state has to match exactly, so a handle open for writing is refused by the reading built-ins
// with the same message as one that is not open.
TextSlot* OpenText(int32_t argc, RValue* args, int32_t state, const char* error) {
    const int32_t id = Arg_GetInt32(argc, args, 0);
    if (!InRange(id) || g_text[id].state != state) {
        ReportRuntimeError("%s", error);
        return nullptr;
    }
    return &g_text[id];
}

LoadSaveFileBuffer& Contents(LoadSaveFile* file) { return *file->contents; }

// The first resolution of a name that holds a file: the save area, then the game's directory.
bool FindExisting(const char* name, std::string& path) {
    // Both steps write to the same string. After a failure it therefore holds the path in the
    // game's directory, not the one in the save area.
    LoadSave_SavePath(path, name);
    if (LoadSave_FileExists(path.c_str())) return true;
    LoadSave_BundlePath(path, name);
    return LoadSave_FileExists(path.c_str());
}

// ---- Binary files ----

void F_FileBinOpen(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(&result, -1);
    // The slot is chosen first, so when the table is full neither the path nor the file is
    // touched.
    const int32_t id = LowestFree(g_binary, [](const BinarySlot& s) { return !s.inUse; });
    if (id < 0) return;
    const std::string name = Arg_GetString(argc, args, 0);
    const int32_t mode = Arg_GetInt32(argc, args, 1);
    BinarySlot& slot = g_binary[id];
    // A name found nowhere is resolved again for the save area, replacing the path FindExisting
    // left behind, so that a new file is created there.
    if (!FindExisting(name.c_str(), slot.path)) LoadSave_SavePath(slot.path, name.c_str());
    const char* letters = mode == 0 ? "rb" : mode == 1 ? "wb" : "rw";
    if (mode != 0) MakeParentDirectories(slot.path.c_str());
    // A refused name has no path: opening it would hand back a file whose writes go nowhere.
    LoadSaveFile* file = slot.path.empty() ? nullptr : LoadSave_OpenFile(slot.path.c_str(), letters);
    if (file == nullptr) {
        MainLogConsole.Output("Error opening binary file %s\n", name.c_str());
        return;
    }
    // The slot is filled only once a file is in hand. After a failed open inUse is still false,
    // and the path left in the slot is overwritten by the next open.
    slot.file = file;
    slot.mode = mode;
    slot.inUse = true;
    RValue_SetReal(&result, id);
}

void F_FileBinRewrite(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    BinarySlot* slot = OpenBinary(argc, args, "Trying to rewrite unopened file.");
    if (slot == nullptr) return;
    // The old file is closed before the same path is opened again, so that two open files never
    // stand for one handle's path. The handle keeps its number, but mode 1 means
    // file_bin_read_byte refuses it from now on, even if it was opened for reading.
    LoadSave_CloseFile(slot->file);
    slot->file = LoadSave_OpenFile(slot->path.c_str(), "wb+");
    slot->mode = 1;
}

void F_FileBinClose(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(&result, 0);
    BinarySlot* slot = OpenBinary(argc, args, "Trying to close unopened file.");
    if (slot == nullptr) return;
    // The contents are held in memory while the file is open, so the outcome of the close becomes
    // the script's result: 1 or 0.
    const bool written = LoadSave_CloseFile(slot->file);
    *slot = BinarySlot{};
    RValue_SetReal(&result, written ? 1 : 0);
}

void F_FileBinSeek(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    BinarySlot* slot = OpenBinary(argc, args, "File is not opened.");
    if (slot == nullptr) return;
    const int32_t position = Arg_GetInt32(argc, args, 1);
    // A negative position becomes 0. One past the end is kept as it is, and file_bin_read_byte
    // then reports an error.
    Contents(slot->file).m_cursor = position < 0 ? 0 : position;
}

void F_FileBinSize(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    BinarySlot* slot = OpenBinary(argc, args, "File is not opened.");
    // This is the size of the contents in memory, so it includes bytes written since the file was
    // opened.
    if (slot != nullptr) RValue_SetReal(&result, Contents(slot->file).m_usedSize);
}

void F_FileBinPosition(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    BinarySlot* slot = OpenBinary(argc, args, "File is not opened.");
    if (slot != nullptr) RValue_SetReal(&result, Contents(slot->file).m_cursor);
}

void F_FileBinReadByte(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(&result, 0);
    BinarySlot* slot = OpenBinary(argc, args, "File is not opened.");
    if (slot == nullptr) return;
    LoadSaveFileBuffer& c = Contents(slot->file);
    // With three bytes of contents, cursors 0 to 2 can be read and 3 is an error. A handle in mode
    // 1 is refused wherever its cursor stands.
    if ((slot->mode != 0 && slot->mode != 2) || c.m_cursor < 0 || c.m_cursor >= c.m_usedSize) {
        ReportRuntimeError("Error reading byte.");
        return;
    }
    RValue_SetReal(&result, c.m_data[c.m_cursor++]);
}

void F_FileBinWriteByte(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    BinarySlot* slot = OpenBinary(argc, args, "File is not opened.");
    if (slot == nullptr) return;
    // The cast keeps the low eight bits: 256 is written as 0 and -1 as 255.
    const uint8_t byte = static_cast<uint8_t>(Arg_GetInt32(argc, args, 1));
    // In mode 0 the byte is ignored and no error is reported.
    if (slot->mode == 1 || slot->mode == 2) Contents(slot->file).WriteBytes(&byte, 1);
}

// ---- Text files ----

int32_t TakeTextSlot() {
    return LowestFree(g_text, [](const TextSlot& s) { return s.state == kTextFree; });
}

// The state was never set, so the slot is still free and nothing has to be undone in the table.
void OpenTextFailed(RValue& result, TextSlot& slot, const std::string& shown) {
    MainLogConsole.Output("ERROR!!! :: Failed to open file: %s\n", shown.c_str());
    slot.file = nullptr;
    RValue_SetReal(&result, -1);
}

// Setting the state is what takes the slot, so the text openers call this last, with a file in
// hand.
void OpenedText(RValue& result, int32_t id, LoadSaveFile* file, int32_t state) {
    g_text[id].file = file;
    g_text[id].state = state;
    RValue_SetReal(&result, id);
}

void F_FileTextOpenRead(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(&result, -1);
    const int32_t id = TakeTextSlot();
    if (id < 0) return;
    const std::string name = Arg_GetString(argc, args, 0);
    TextSlot& slot = g_text[id];
    // The message shows the name as the script gave it, because no path was found; the failure
    // below can show the path that was tried.
    if (!FindExisting(name.c_str(), slot.path)) return OpenTextFailed(result, slot, name);
    LoadSaveFile* file = LoadSave_OpenFile(slot.path.c_str(), "rt");
    if (file == nullptr) return OpenTextFailed(result, slot, slot.path);
    OpenedText(result, id, file, kTextRead);
}

void F_FileTextOpenWrite(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(&result, -1);
    const int32_t id = TakeTextSlot();
    if (id < 0) return;
    const std::string name = Arg_GetString(argc, args, 0);
    TextSlot& slot = g_text[id];
    LoadSave_SavePath(slot.path, name.c_str());
    // A refused name has no path: opening it would hand back a file whose writes go nowhere.
    if (slot.path.empty()) return OpenTextFailed(result, slot, name);
    // The directories have to be in place before the file is created in them.
    MakeParentDirectories(slot.path.c_str());
    LoadSaveFile* file = LoadSave_OpenFile(slot.path.c_str(), "w");
    if (file == nullptr) return OpenTextFailed(result, slot, slot.path);
    OpenedText(result, id, file, kTextWrite);
}

// A file that exists only in the game's directory is copied into the save area first, so that
// the game's own copy stays as it was shipped.
void CopyBundleFileToSaveArea(const char* name, const std::string& save) {
    std::string bundle;
    LoadSave_BundlePath(bundle, name);
    // A copy already in the save area is left alone; copying over it would lose what the game has
    // appended so far.
    if (LoadSave_FileExists(save.c_str()) || !LoadSave_FileExists(bundle.c_str())) return;
    LoadSaveFile* from = LoadSave_OpenFile(bundle.c_str(), "rb");
    LoadSaveFile* to = LoadSave_OpenFile(save.c_str(), "wb");
    if (from != nullptr && to != nullptr) to->contents->WriteBytes(from->contents->m_data, from->contents->m_usedSize);
    LoadSave_CloseFile(from);
    // Closed before the caller opens the same path for appending, which needs the copied contents
    // to be there.
    LoadSave_CloseFile(to);
}

void F_FileTextOpenAppend(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(&result, -1);
    const int32_t id = TakeTextSlot();
    if (id < 0) return;
    const std::string name = Arg_GetString(argc, args, 0);
    TextSlot& slot = g_text[id];
    LoadSave_SavePath(slot.path, name.c_str());
    if (slot.path.empty()) return OpenTextFailed(result, slot, name);
    CopyBundleFileToSaveArea(name.c_str(), slot.path);
    MakeParentDirectories(slot.path.c_str());
    LoadSaveFile* file = LoadSave_OpenFile(slot.path.c_str(), "a+");
    if (file == nullptr) return OpenTextFailed(result, slot, slot.path);
    // Registered as a writing handle although it was opened with "a+", so the reading built-ins
    // refuse it.
    OpenedText(result, id, file, kTextWrite);
}

void F_FileTextOpenFromString(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(&result, -1);
    const int32_t id = TakeTextSlot();
    if (id < 0) return;
    // The kind is masked because it can carry bits besides the type. Returning here leaves the
    // chosen slot free, as its state has not been set.
    if (argc < 1 || (args[0].kind & RVALUE_KIND_MASK) != VALUE_STRING) {
        MainLogConsole.Output("ERROR!!! :: wrong type for filename\n");
        return;
    }
    const RefString* text = args[0].str;
    // A missing text counts as length 0 and gives an open but empty file, for which file_text_eof
    // is 1 from the start.
    const int32_t length = (text && text->text) ? static_cast<int32_t>(std::strlen(text->text)) : 0;
    // Built by hand, since no file on disk stands behind it. The text is copied into the buffer,
    // so the handle does not depend on the string argument living on.
    auto* file = new LoadSaveFile;
    file->contents = new LoadSaveFileBuffer(length);
    if (length > 0) std::memcpy(file->contents->m_data, text->text, static_cast<size_t>(length));
    file->contents->m_usedSize = length;
    // Only a label: no file is opened under this path.
    g_text[id].path = "FileFromString";
    OpenedText(result, id, file, kTextRead);
}

void F_FileTextClose(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(&result, 0);
    const int32_t id = Arg_GetInt32(argc, args, 0);
    if (!InRange(id)) {
        ReportRuntimeError("Trying to close text file that has not been opened.");
        return;
    }
    TextSlot& slot = g_text[id];
    // Closing a handle that is in range but not open gives 0 without an error; only a number
    // outside 1 to 31 is reported.
    if (slot.state == kTextFree) return;
    const bool written = LoadSave_CloseFile(slot.file);
    // The reset frees the number for the next open, so a script that keeps using the old handle
    // may then reach a different file.
    slot = TextSlot{};
    RValue_SetReal(&result, written ? 1 : 0);
}

constexpr const char* kNotForReading = "File is not opened for reading.";
constexpr const char* kNotForWriting = "File not opened for writing.";

void F_FileTextEof(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    TextSlot* slot = OpenText(argc, args, kTextRead, kNotForReading);
    if (slot == nullptr) return;
    const LoadSaveFileBuffer& c = Contents(slot->file);
    // The test is >= and not ==, because a read that reaches the end leaves the cursor one past
    // the contents.
    RValue_SetReal(&result, c.m_cursor >= c.m_usedSize ? 1 : 0);
}

void F_FileTextEoln(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    TextSlot* slot = OpenText(argc, args, kTextRead, kNotForReading);
    if (slot == nullptr) return;
    const LoadSaveFileBuffer& c = Contents(slot->file);
    // The end of the contents counts as the end of a line. Testing it first also keeps the cursor
    // inside the data for the comparisons below.
    const bool end = c.m_cursor < 0 || c.m_cursor >= c.m_usedSize;
    RValue_SetReal(&result, (end || c.m_data[c.m_cursor] == '\r' || c.m_data[c.m_cursor] == '\n') ? 1 : 0);
}

// Reads up to the line end without consuming it, so file_text_readln has to follow before the next
// line can be read. For "ab\r\ncd" the first call gives "ab" and leaves the cursor at 2; a second
// call there gives "". From 4 it gives "cd" and the cursor becomes 7, one past the six bytes.
void F_FileTextReadString(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    TextSlot* slot = OpenText(argc, args, kTextRead, kNotForReading);
    if (slot == nullptr) return;
    LoadSaveFileBuffer& c = Contents(slot->file);
    const int32_t start = c.m_cursor < 0 ? 0 : c.m_cursor;
    const uint8_t* data = c.m_data;
    int32_t end = start;
    bool plain = true;  // no byte to drop and no zero byte inside: the line is taken as it stands
    if (start < c.m_usedSize) {
        const size_t rest = static_cast<size_t>(c.m_usedSize - start);
        // Lines are short: a first look at a few hundred bytes spares the search set up for a
        // long range.
        const size_t near = rest < 256 ? rest : 256;
        const void* lf = std::memchr(data + start, '\n', near);
        if (lf == nullptr && near < rest) lf = std::memchr(data + start + near, '\n', rest - near);
        size_t length = lf ? static_cast<size_t>(static_cast<const uint8_t*>(lf) - (data + start)) : rest;
        // Only the bytes before the line feed are searched, so whichever of the two marks comes
        // first ends the line.
        if (const void* cr = std::memchr(data + start, '\r', length))
            length = static_cast<size_t>(static_cast<const uint8_t*>(cr) - (data + start));
        end = start + static_cast<int32_t>(length);
        // Two scans decide whether the bytes can be handed over in one piece, which spares
        // building the text byte by byte.
        plain = std::memchr(data + start, 0xFF, length) == nullptr && std::memchr(data + start, 0, length) == nullptr;
    }
    // Reaching the end reads the end marker, which moves the cursor one past the contents.
    c.m_cursor = end < c.m_usedSize ? end : end + 1;
    if (end <= start) {
        RValue_SetStringN(&result, "", 0);
        return;
    }
    if (plain) {
        RValue_SetStringN(&result, reinterpret_cast<const char*>(data + start), static_cast<size_t>(end - start));
        return;
    }
    // The text stops at the first zero byte and leaves out each 0xFF: the bytes a, 0xFF, b, 0, c
    // give "ab". The cursor was set above from the whole line, so it passes all five.
    std::string text;
    for (int32_t i = start; i < end && data[i] != 0; ++i)
        if (data[i] != 0xFF) text += static_cast<char>(data[i]);
    RValue_SetStringN(&result, text.data(), text.size());
}

// Gives the rest of the line with its line end and moves to the next line. With the cursor at 2 in
// "ab\r\ncd" the result is "\r\n" and the cursor becomes 4.
void F_FileTextReadln(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    TextSlot* slot = OpenText(argc, args, kTextRead, kNotForReading);
    if (slot == nullptr) return;
    LoadSaveFileBuffer& c = Contents(slot->file);
    const int32_t start = c.m_cursor < 0 ? 0 : c.m_cursor;
    int32_t end = start;
    while (end < c.m_usedSize && c.m_data[end] != '\n') ++end;
    // The line feed belongs to the line; without one the end marker is read, one past the end.
    if (end < c.m_usedSize) c.m_cursor = ++end;
    else c.m_cursor = end + 1;
    if (end <= start) {
        RValue_SetStringN(&result, "", 0);
        return;
    }
    const char* text = reinterpret_cast<const char*>(c.m_data + start);
    // The text is cut at a zero byte inside the line, while the cursor has already moved past the
    // whole line.
    RValue_SetStringN(&result, text, strnlen(text, static_cast<size_t>(end - start)));
}

void F_FileTextReadReal(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(&result, 0);
    TextSlot* slot = OpenText(argc, args, kTextRead, kNotForReading);
    if (slot == nullptr) return;
    LoadSaveFileBuffer& c = Contents(slot->file);
    if (c.m_cursor < 0) c.m_cursor = 0;
    // strchr also finds the zero that ends its own search string, so a zero byte needs the
    // separate test or it would be skipped as white space.
    while (c.m_cursor < c.m_usedSize && std::strchr(" \t\n\v\f\r", c.m_data[c.m_cursor]) != nullptr &&
           c.m_data[c.m_cursor] != 0)
        ++c.m_cursor;
    // Only white space was left: the result stays 0, and with the cursor at the end file_text_eof
    // gives 1.
    if (c.m_cursor >= c.m_usedSize) return;
    // The contents are always followed by a zero byte, so the parse stops at their end.
    const char* from = reinterpret_cast<const char*>(c.m_data + c.m_cursor);
    char* stop = nullptr;
    const double value = Text_StrToD(from, &stop);
    // Without a number the result is 0 and the cursor stays on the text that could not be parsed,
    // so repeating the call gets no further.
    if (stop == from) return;
    // For "12 7" the first call moves the cursor to 2; the second skips the blank and reads 7.
    c.m_cursor += static_cast<int32_t>(stop - from);
    RValue_SetReal(&result, value);
}

void F_FileTextWriteString(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    TextSlot* slot = OpenText(argc, args, kTextWrite, kNotForWriting);
    if (slot != nullptr) LoadSaveFile_WriteText(slot->file, Arg_GetString(argc, args, 1));
}

void F_FileTextWriteReal(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    TextSlot* slot = OpenText(argc, args, kTextWrite, kNotForWriting);
    if (slot == nullptr) return;
    char text[64];
    // %g keeps six significant digits, so 3.14159265 is written as "3.14159 " and 1234567 as
    // "1.23457e+06 ". The blank at the end keeps numbers written one after another apart for
    // file_text_read_real.
    std::snprintf(text, sizeof text, "%g ", Arg_GetReal(argc, args, 1));
    LoadSaveFile_WriteText(slot->file, text);
}

void F_FileTextWriteln(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    TextSlot* slot = OpenText(argc, args, kTextWrite, kNotForWriting);
    // The line end is two bytes on every platform. file_text_read_string stops before the first of
    // them and file_text_readln consumes both.
    if (slot != nullptr) LoadSaveFile_WriteText(slot->file, "\r\n");
}

}  // namespace

// Closes by slot rather than by handle argument, so free slots cause no error report. Each slot is
// reset after its file is closed, so a second call finds nothing open and closes no file twice.
void FileText_CloseAll() {
    for (int32_t i = 1; i <= FILE_SLOT_COUNT; ++i) {
        if (g_binary[i].inUse) LoadSave_CloseFile(g_binary[i].file);
        g_binary[i] = BinarySlot{};
        if (g_text[i].state != kTextFree) LoadSave_CloseFile(g_text[i].file);
        g_text[i] = TextSlot{};
    }
}

// The last number is the argument count. The writing built-ins that take a value need two, as the
// handle comes first.
void FileText_Register() {
    Function_Add("file_bin_open", F_FileBinOpen, 2);
    Function_Add("file_bin_rewrite", F_FileBinRewrite, 1);
    Function_Add("file_bin_close", F_FileBinClose, 1);
    Function_Add("file_bin_position", F_FileBinPosition, 1);
    Function_Add("file_bin_size", F_FileBinSize, 1);
    Function_Add("file_bin_seek", F_FileBinSeek, 2);
    Function_Add("file_bin_read_byte", F_FileBinReadByte, 1);
    Function_Add("file_bin_write_byte", F_FileBinWriteByte, 2);
    Function_Add("file_text_open_from_string", F_FileTextOpenFromString, 1);
    Function_Add("file_text_open_read", F_FileTextOpenRead, 1);
    Function_Add("file_text_open_write", F_FileTextOpenWrite, 1);
    Function_Add("file_text_open_append", F_FileTextOpenAppend, 1);
    Function_Add("file_text_close", F_FileTextClose, 1);
    Function_Add("file_text_read_string", F_FileTextReadString, 1);
    Function_Add("file_text_read_real", F_FileTextReadReal, 1);
    Function_Add("file_text_readln", F_FileTextReadln, 1);
    Function_Add("file_text_eof", F_FileTextEof, 1);
    Function_Add("file_text_eoln", F_FileTextEoln, 1);
    Function_Add("file_text_write_string", F_FileTextWriteString, 2);
    Function_Add("file_text_write_real", F_FileTextWriteReal, 2);
    Function_Add("file_text_writeln", F_FileTextWriteln, 1);
}
