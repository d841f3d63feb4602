/*
 * Puts the game's buffers within reach of scripts: creating, reading, writing, copying, hashing,
 * saving and loading them. Scripts hold a reference or index, and the buffers themselves live in a
 * shared table. Most handlers resolve that index through Buffer_ArgChecked, which reports bad
 * ones, then call a method of IBuffer. Handlers that make a buffer reserve a slot and store the
 * object before filling it, and free the slot if filling fails. Registration prepares the mutexes
 * and the event code's buffer release before adding the names.
 */
#include "Files/Function/Function_Buffer.h"

#include <string>

#include "Files/Base/Console.h"
#include "Files/Buffer/Buffer_Async.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Buffer/Values/IBuffer.h"
#include "Files/Code/Values/Code_Convert.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Function/Function_DsCommon.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Support/Support_Async.h"

namespace {

// Surface references carry this tag, and SurfaceArg reads its argument with it.
constexpr int32_t kRefTag_Surface = 0x8000004;

// Puts the index into the message by hand, then prints the text through "%s", so the message is
// never itself used as a format. "Illegal Source Buffer Index %d" with 7 becomes "Illegal Source
// Buffer Index 7"; a text without %d is printed unchanged.
void ReportIllegal(const char* illegal, int32_t index) {
    std::string text(illegal);
    const size_t at = text.find("%d");
    if (at != std::string::npos) text.replace(at, 2, std::to_string(index));
    ReportRuntimeError("%s", text.c_str());
}

// Whether the argument is of a kind that can name a buffer; its index then.
bool QuietIndex(const RValue& v, int32_t* index) {
    // Nothing is reported here, which lets buffer_exists accept any value. The index is written
    // only when the answer is true.
    switch (v.kind & RVALUE_KIND_MASK) {
    case VALUE_REF:
        // A reference keeps its tag in the upper 32 bits and the index in the lower 32. A
        // reference to something else, such as a surface, is refused even if its index matches a
        // buffer.
        if (static_cast<int32_t>(static_cast<uint64_t>(v.v64) >> 32) != kRefTag_Buffer) return false;
        *index = static_cast<int32_t>(v.v64);
        return true;
    case VALUE_STRING: {
        // Text that holds a number is accepted and cut towards zero, so "3.7" names buffer 3.
        double d = 0;
        if (!Text_ParseNumber(RValue_GetText(&v), &d)) return false;
        *index = Double_TruncToInt32(d);
        return true;
    }
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
        *index = RValue_ToInt32(&v);
        return true;
    default:
        return false;
    }
}

void ResultNumber(RValue& r, double d) { Ds_ResultReal(r, d); }

// Argument i as a value; undefined when the call has fewer.
const RValue* ArgValue(int32_t argc, RValue* args, int32_t i) {
    // The shared undefined value is built on the first call and lives as long as the program, so
    // the returned pointer stays valid. It is const because all short calls share it.
    static const RValue kUndefined = [] {
        RValue v;
        RValue_SetUndefined(&v);
        return v;
    }();
    return i < argc ? &args[i] : &kUndefined;
}

// Returns a buffer reference, or -1 when an argument is out of range or no buffer could be made.
BUFFER_BUILTIN(F_BufferCreate) {
    ResultNumber(result, -1);
    const int64_t size = Arg_GetSize(argc, args, 0);
    const int32_t type = Arg_GetInt32(argc, args, 1);
    const int32_t alignment = Arg_GetInt32(argc, args, 2);
    // The size is kept in 64 bits until it has passed the limits. Narrowing it earlier could turn
    // a huge size into a small one that looks valid.
    if (size < 0 || size > kBufferMaxSize) {
        ReportRuntimeError("buffer_create: Illegal size %lld", static_cast<long long>(size));
        return;
    }
    // Alignments from 1 to 1024 are accepted, both ends included; they need not be powers of two.
    if (alignment < 1 || alignment > 1024) {
        ReportRuntimeError("buffer_create: Illegal alignment size %d", alignment);
        return;
    }
    const int32_t index = CreateBufferOfType(static_cast<int32_t>(size), type, alignment);
    if (index >= 0) Ds_ResultRef(result, kRefTag_Buffer, index);
}

// The mutex is taken before the index is checked and held until the deletion is done, so other
// holders of that mutex cannot change the table in between.
BUFFER_BUILTIN(F_BufferDelete) {
    // Only the reference message: an empty slot is nothing to delete.
    CMutexLock hold(BufferMutex());
    const auto index = static_cast<int32_t>(Arg_GetRef(argc, args, 0, kRefTag_Buffer, false));
    if (index < 0 || index >= Buffer_Capacity()) {
        ReportRuntimeError("%s argument %d invalid reference to (%s) - requested %d max is %d", Function_GetRunningName(),
                           1, "buffer", index, Buffer_Capacity());
        return;
    }
    Buffer_DeleteChecked(index);
}

// The buffer of a well-formed first argument (a buffer reference or a plain number naming an
// occupied slot) without the checks' calls; null sends the caller through the full check.
inline IBuffer* QuickBuffer(int32_t argc, const RValue* args) {
    if (argc < 1) return nullptr;
    const RValue& v = args[0];
    const uint32_t kind = v.kind & RVALUE_KIND_MASK;
    if (kind == VALUE_REF) {
        if (static_cast<int32_t>(static_cast<uint64_t>(v.v64) >> 32) != kRefTag_Buffer) return nullptr;
        return Buffer_Get(static_cast<int32_t>(v.v64));
    }
    // The range is tested on the double before the cast, so NaN, negative and very large numbers
    // never reach it. A fraction is cut off: 2.9 names slot 2.
    if (kind == VALUE_REAL && v.val >= 0 && v.val < Buffer_Capacity()) return Buffer_Get(static_cast<int32_t>(v.val));
    return nullptr;
}

// A quick lookup that finds nothing proves only that the argument is not simple, so the full check
// runs next and either finds the buffer or reports the error. The result is whatever Write
// returns, or -1 without a buffer.
BUFFER_BUILTIN(F_BufferWrite) {
    ResultNumber(result, -1);
    IBuffer* quick = QuickBuffer(argc, args);
    if (IBuffer* b = quick ? quick : Buffer_ArgChecked(argc, args, 0)) {
        const int32_t type = Arg_GetInt32(argc, args, 1);
        ResultNumber(result, b->Write(type, ArgValue(argc, args, 2)));
    }
}

// Reads one value of the type given in argument 1. The result stays 0 when the buffer is bad or
// the read fails.
BUFFER_BUILTIN(F_BufferRead) {
    ResultNumber(result, 0);
    IBuffer* b = QuickBuffer(argc, args);
    if (b == nullptr) b = Buffer_ArgChecked(argc, args, 0);
    if (b == nullptr) return;
    // The read goes into a local value so that a failure cannot disturb the 0 already in the
    // result.
    RValue value;
    RValue_SetUndefined(&value);
    if (b->Read(Arg_GetInt32(argc, args, 1), &value) != 0) {
        // On failure Read leaves a code in the value. A real -3 means the position was outside the
        // buffer, the only failure reported here. It must be examined before the value is freed.
        const bool outside = (value.kind & RVALUE_KIND_MASK) == VALUE_REAL && value.val == -3.0;
        RValue_Free(&value);
        if (outside) ReportRuntimeError("Attempting to read from outside the buffer, returning 0");
        return;
    }
    // The old result is released first, then the new value is handed over whole. The local is not
    // freed afterwards, because the result now owns any string or array it holds.
    RValue_Free(&result);
    result = value;
}

BUFFER_BUILTIN(F_BufferPoke) {
    if (IBuffer* b = Buffer_ArgChecked(argc, args, 0)) {
        b->Poke(Arg_GetInt32(argc, args, 1), Arg_GetInt32(argc, args, 2), ArgValue(argc, args, 3));
    }
}

// The result is undefined before the lookup, so a bad buffer leaves a defined answer. Peek writes
// its value straight into the result.
BUFFER_BUILTIN(F_BufferPeek) {
    Ds_ResultUndefined(result);
    if (IBuffer* b = Buffer_ArgChecked(argc, args, 0)) b->Peek(Arg_GetInt32(argc, args, 1), Arg_GetInt32(argc, args, 2), &result);
}

BUFFER_BUILTIN(F_BufferSeek) {
    ResultNumber(result, -1);
    if (IBuffer* b = Buffer_ArgChecked(argc, args, 0)) {
        ResultNumber(result, b->Seek(Arg_GetInt32(argc, args, 1), Arg_GetInt32(argc, args, 2)));
    }
}

// Passes 0 and -1 where buffer_save_ext passes its third and fourth arguments.
BUFFER_BUILTIN(F_BufferSave) {
    if (IBuffer* b = Buffer_ArgChecked(argc, args, 0)) {
        b->Save(Arg_GetString(argc, args, 1), 0, -1);
        ResultNumber(result, 0);
    }
}

BUFFER_BUILTIN(F_BufferSaveExt) {
    if (IBuffer* b = Buffer_ArgChecked(argc, args, 0)) {
        b->Save(Arg_GetString(argc, args, 1), Arg_GetInt32(argc, args, 2), Arg_GetInt32(argc, args, 3));
    }
}

// Loads a file into a new buffer. A file that cannot be loaded is only noted in the console log,
// and the script sees -1.
BUFFER_BUILTIN(F_BufferLoad) {
    ResultNumber(result, -1);
    const char* name = Arg_GetString(argc, args, 0);
    // The object is stored in the slot before loading, so one FreeBuffer call on failure gives up
    // both the slot and the buffer.
    const int32_t index = AllocBufferIndex();
    auto* b = new IBuffer();
    Buffer_Store(index, b);
    if (!b->Load(name, 0, -1, 0)) {
        FreeBuffer(index);
        MainLogConsole.Output("ERROR!!! :: Failed to open file: %s for buffer_load()\n", name);
        return;
    }
    // Rewinds the cursor so the script's first read starts at the beginning of the loaded data.
    b->m_cursor = 0;
    Ds_ResultRef(result, kRefTag_Buffer, index);
}

BUFFER_BUILTIN(F_BufferLoadExt) {
    if (IBuffer* b = Buffer_ArgChecked(argc, args, 0)) b->Load(Arg_GetString(argc, args, 1), 0, -1, Arg_GetInt32(argc, args, 2));
}

// Loads into an existing buffer, with all three numbers from the script; buffer_load_ext fixes the
// first two at 0 and -1.
BUFFER_BUILTIN(F_BufferLoadPartial) {
    if (IBuffer* b = Buffer_ArgChecked(argc, args, 0)) {
        b->Load(Arg_GetString(argc, args, 1), Arg_GetInt32(argc, args, 2), Arg_GetInt32(argc, args, 3),
                Arg_GetInt32(argc, args, 4));
    }
}

BUFFER_BUILTIN(F_BufferCopy) {
    ResultNumber(result, 0);
    // The source is argument 0 and the destination argument 3. Each has its own message, so the
    // error shows which of them was wrong.
    IBuffer* src = Buffer_ArgChecked(argc, args, 0, "Illegal Source Buffer Index %d");
    if (src == nullptr) return;
    IBuffer* dst = Buffer_ArgChecked(argc, args, 3, "Illegal Destination Buffer Index %d");
    if (dst == nullptr) return;
    if (src == dst) {
        ReportRuntimeError("Source and Destination buffers can't be the same");
        return;
    }
    src->CopyTo(Arg_GetInt32(argc, args, 1), Arg_GetInt32(argc, args, 2), dst, Arg_GetInt32(argc, args, 4));
}

// A remainder that is never negative, used to wrap positions: with m = 10, 13 gives 3 and -3 gives
// 7. The modulus must be above zero, which callers check first.
int64_t Remainder(int64_t a, int64_t m) {
    const int64_t r = a % m;
    return r < 0 ? r + m : r;
}

// Copies count blocks of size bytes, moving each side on by its own stride after each block.
// Positions are kept in 64 bits, because a block number times a stride can pass the 32-bit range.
BUFFER_BUILTIN(F_BufferCopyStride) {
    ResultNumber(result, 0);
    const auto srcIndex = static_cast<int32_t>(Arg_GetRef(argc, args, 0, kRefTag_Buffer, true));
    IBuffer* src = Buffer_Get(srcIndex);
    if (src == nullptr) {
        ReportIllegal("Illegal Source Buffer Index %d", srcIndex);
        return;
    }
    int64_t srcOffset = Arg_GetInt32(argc, args, 1);
    const int64_t size = Arg_GetInt32(argc, args, 2);
    const int64_t srcStride = Arg_GetInt32(argc, args, 3);
    const int64_t count = Arg_GetInt32(argc, args, 4);
    if (size < 0) {
        ReportRuntimeError("Size cannot be a negative number");
        return;
    }
    if (count < 0) {
        ReportRuntimeError("Count cannot be a negative number");
        return;
    }
    const auto dstIndex = static_cast<int32_t>(Arg_GetRef(argc, args, 5, kRefTag_Buffer, true));
    IBuffer* dst = Buffer_Get(dstIndex);
    if (dst == nullptr) {
        ReportIllegal("Illegal Destination Buffer Index %d", dstIndex);
        return;
    }
    if (dst == src) {
        ReportRuntimeError("Source and Destination buffers can't be the same");
        return;
    }
    // An empty buffer on either side has nothing to give or hold.
    if (size == 0 || count == 0 || src->m_size <= 0) return;
    int64_t dstOffset = Arg_GetInt32(argc, args, 6);
    const int64_t dstStride = Arg_GetInt32(argc, args, 7);
    // A negative offset counts back from the end: -4 in a 16-byte buffer becomes 12. This uses the
    // sizes from before any growth of the destination.
    if (srcOffset < 0) srcOffset = Remainder(srcOffset, src->m_size);
    if (dstOffset < 0) {
        if (dst->m_size <= 0) return;
        dstOffset = Remainder(dstOffset, dst->m_size);
    }
    if (dst->m_type == BUFFER_GROW) {
        // Finds the end of the furthest block. Offset 0, size 4, stride 16 and count 3 need 4 + 32
        // = 36 bytes. With a zero or negative stride the first block reaches furthest, so the need
        // stays at 4.
        int64_t need = dstOffset + size;
        if (need + dstStride * (count - 1) > need) need += dstStride * (count - 1);
        if (need > dst->m_size && need <= kBufferMaxSize) dst->Resize(static_cast<int32_t>(need));
    }
    // Tested again after the growth, because an empty grow buffer is usable only if the resize
    // gave it room, and the wrapping below divides by this size.
    if (dst->m_size <= 0) return;
    const bool srcWraps = src->m_type == BUFFER_WRAP, dstWraps = dst->m_type == BUFFER_WRAP;
    // Within a block a wrapping destination keeps only its last size bytes; and no copy moves
    // more bytes than the largest buffer holds.
    int64_t budget = kBufferMaxSize;
    for (int64_t i = 0; i < count && budget > 0; ++i) {
        int64_t first = 0;
        // With a 10-byte block and a 4-byte wrapping destination, first is 6. Bytes 0 to 5 would
        // be overwritten by later ones of the same block, so they are skipped.
        if (dstWraps && size > dst->m_size) first = size - dst->m_size;
        for (int64_t j = first; j < size; ++j, --budget) {
            int64_t s = srcOffset + i * srcStride + j;
            int64_t d = dstOffset + i * dstStride + j;
            // Leaving a buffer that does not wrap ends the whole copy, not just this block. Bytes
            // already copied stay in place.
            if (s < 0 || s >= src->m_size) {
                if (!srcWraps) return;
                s = Remainder(s, src->m_size);
            }
            if (d < 0 || d >= dst->m_size) {
                if (!dstWraps) return;
                d = Remainder(d, dst->m_size);
            }
            dst->m_data[d] = src->m_data[s];
            dst->MarkUsed(d + 1);
        }
    }
}

// Gives false, with no error, for a missing argument, a value that cannot name a buffer, or an
// empty slot. The index is not range-checked here, so this relies on Buffer_Get answering null
// outside the table.
BUFFER_BUILTIN(F_BufferExists) {
    int32_t index = -1;
    Ds_ResultBool(result, argc > 0 && QuietIndex(args[0], &index) && Buffer_Get(index) != nullptr);
}

// buffer_get_type and buffer_get_alignment: only the reference message, nothing for an empty slot.
IBuffer* QuietBuffer(int32_t argc, RValue* args) {
    int32_t index = -1;
    if (argc < 1 || !QuietIndex(args[0], &index)) return nullptr;
    if (index < 0 || index >= Buffer_Capacity()) {
        ReportRuntimeError("%s argument %d invalid reference to (%s) - requested %d max is %d", Function_GetRunningName(),
                           1, "buffer", index, Buffer_Capacity());
        return nullptr;
    }
    return Buffer_Get(index);
}

// The answer is -1 when there is no buffer.
BUFFER_BUILTIN(F_BufferGetType) {
    IBuffer* b = QuietBuffer(argc, args);
    ResultNumber(result, b ? b->m_type : -1);
}

BUFFER_BUILTIN(F_BufferGetAlignment) {
    IBuffer* b = QuietBuffer(argc, args);
    ResultNumber(result, b ? b->m_alignment : -1);
}

// Fill takes its arguments in a different order from the script: script argument 4 goes second,
// ahead of argument 2 and the value in argument 3.
BUFFER_BUILTIN(F_BufferFill) {
    if (IBuffer* b = Buffer_ArgChecked(argc, args, 0)) {
        b->Fill(Arg_GetInt32(argc, args, 1), Arg_GetInt32(argc, args, 4), Arg_GetInt32(argc, args, 2),
                ArgValue(argc, args, 3), -1, true);
    }
}

// This is the full capacity, not the number of bytes used so far.
BUFFER_BUILTIN(F_BufferGetSize) {
    ResultNumber(result, -1);
    if (IBuffer* b = Buffer_ArgChecked(argc, args, 0)) ResultNumber(result, b->m_size);
}

BUFFER_BUILTIN(F_BufferTell) {
    ResultNumber(result, -1);
    if (IBuffer* b = Buffer_ArgChecked(argc, args, 0)) ResultNumber(result, b->m_cursor);
}

BUFFER_BUILTIN(F_BufferResize) {
    IBuffer* b = Buffer_ArgChecked(argc, args, 0);
    if (b == nullptr) return;
    const int64_t size = Arg_GetSize(argc, args, 1);
    // The same upper limit as in buffer_create, again tested before narrowing to 32 bits.
    if (size < 0 || size > kBufferMaxSize) {
        ReportRuntimeError("buffer_resize: Illegal size %lld", static_cast<long long>(size));
        return;
    }
    b->Resize(static_cast<int32_t>(size));
}

using DigestFn = void (IBuffer::*)(RValue*, int32_t, int32_t);
// The shared body of the four built-ins below, which differ only in the IBuffer method they pass.
// The method writes its own result, so a bad buffer leaves the result as it came in.
void Digest(RValue& result, int32_t argc, RValue* args, DigestFn digest) {
    if (IBuffer* b = Buffer_ArgChecked(argc, args, 0)) (b->*digest)(&result, Arg_GetInt32(argc, args, 1), Arg_GetInt32(argc, args, 2));
}
BUFFER_BUILTIN(F_BufferMD5) { Digest(result, argc, args, &IBuffer::MD5); }
BUFFER_BUILTIN(F_BufferSHA1) { Digest(result, argc, args, &IBuffer::SHA1); }
BUFFER_BUILTIN(F_BufferCRC32) { Digest(result, argc, args, &IBuffer::CRC32); }
BUFFER_BUILTIN(F_BufferBase64Encode) { Digest(result, argc, args, &IBuffer::Base64Encode); }

// Decodes text into a new buffer. When the decoder returns 0 the slot is freed again and the
// script gets -1.
BUFFER_BUILTIN(F_BufferBase64Decode) {
    ResultNumber(result, -1);
    const char* text = Arg_GetString(argc, args, 0);
    const int32_t index = AllocBufferIndex();
    auto* b = new IBuffer();
    Buffer_Store(index, b);
    if (b->Base64Decode(text, 0, -1) == 0) {
        FreeBuffer(index);
        return;
    }
    Ds_ResultRef(result, kRefTag_Buffer, index);
}

// Decodes into an existing buffer, with argument 2 passed on where buffer_base64_decode uses 0.
BUFFER_BUILTIN(F_BufferBase64DecodeExt) {
    if (IBuffer* b = Buffer_ArgChecked(argc, args, 0)) b->Base64Decode(Arg_GetString(argc, args, 1), Arg_GetInt32(argc, args, 2), -1);
}

BUFFER_BUILTIN(F_BufferSizeof) { ResultNumber(result, Buffer_ElementSize(Arg_GetInt32(argc, args, 0))); }

// The address points at the buffer's own memory, not at a copy. It is null when the buffer is bad.
BUFFER_BUILTIN(F_BufferGetAddress) {
    RValue_Free(&result);
    result.ptr = nullptr;
    result.flags = 0;
    result.kind = VALUE_PTR;
    if (IBuffer* b = Buffer_ArgChecked(argc, args, 0)) result.ptr = b->m_data;
}

// The surface that argument 1 names; false after "surface does not exist".
bool SurfaceArg(int32_t argc, RValue* args, int32_t* surface) {
    *surface = static_cast<int32_t>(Arg_GetRef(argc, args, 1, kRefTag_Surface, false));
    if (!Surface_Exists(*surface)) {
        ReportRuntimeError("surface does not exist %d", *surface);
        return false;
    }
    return true;
}

BUFFER_BUILTIN(F_BufferGetSurface) {
    IBuffer* b = Buffer_ArgChecked(argc, args, 0);
    int32_t surface = -1;
    if (b == nullptr || !SurfaceArg(argc, args, &surface)) return;
    // GetSurface is given no position, so the cursor has to be moved to the requested offset
    // first. The script's earlier cursor position is lost. SetSurface takes its offset directly
    // and needs no seek.
    b->Seek(BUFFER_SEEK_START, Arg_GetInt32(argc, args, 2));
    b->GetSurface(surface);
}

BUFFER_BUILTIN(F_BufferSetSurface) {
    IBuffer* b = Buffer_ArgChecked(argc, args, 0);
    int32_t surface = -1;
    if (b == nullptr || !SurfaceArg(argc, args, &surface)) return;
    b->SetSurface(surface, Arg_GetInt32(argc, args, 2));
}

BUFFER_BUILTIN(F_BufferSetUsedSize) {
    IBuffer* b = Buffer_ArgChecked(argc, args, 0);
    if (b == nullptr) return;
    // Read in 64 bits and limited to INT32_MAX below: 3000000000 becomes 2147483647, where a plain
    // cast would make it negative.
    const int64_t size = Arg_GetSize(argc, args, 1);
    if (size < 0) {
        ReportRuntimeError("Illegal size passed to buffer_set_used_size %lld", static_cast<long long>(size));
        return;
    }
    // Beyond the capacity the used size stops at the capacity, however far beyond.
    b->MarkUsed(size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size));
}

}  // namespace

// Null means the error has already been reported, so callers just return. The index is written to
// indexOut before any check, so a caller has it even on failure. The message counts arguments from
// one, hence i + 1.
IBuffer* Buffer_ArgChecked(int32_t argc, RValue* args, int32_t i, const char* illegal, int32_t* indexOut) {
    const auto index = static_cast<int32_t>(Arg_GetRef(argc, args, i, kRefTag_Buffer, false));
    if (indexOut) *indexOut = index;
    const int32_t capacity = Buffer_Capacity();
    if (index < 0 || index >= capacity) {
        ReportRuntimeError("%s argument %d invalid reference to (%s) - requested %d max is %d", Function_GetRunningName(),
                           i + 1, "buffer", index, capacity);
    }
    IBuffer* b = Buffer_Get(index);
    if (b == nullptr) ReportIllegal(illegal, index);
    return b;
}

void Function_Buffer_Register() {
    // The results of both mutex calls are dropped; they are made here so that each has been called
    // once before any buffer built-in is registered.
    BufferMutex();
    FrameMutex();
    // Hands the event code its way to free a buffer, such as one posted along with a recording
    // event.
    AsyncEvent_SetBufferFree(FreeBuffer);
    // The last number is the argument count: buffer_copy_stride reads arguments 0 to 7 and is
    // registered with 8.
    Function_Add("buffer_create", F_BufferCreate, 3);
    Function_Add("buffer_delete", F_BufferDelete, 1);
    Function_Add("buffer_write", F_BufferWrite, 3);
    Function_Add("buffer_read", F_BufferRead, 2);
    Function_Add("buffer_poke", F_BufferPoke, 4);
    Function_Add("buffer_peek", F_BufferPeek, 3);
    Function_Add("buffer_seek", F_BufferSeek, 3);
    Function_Add("buffer_save", F_BufferSave, 2);
    Function_Add("buffer_save_ext", F_BufferSaveExt, 4);
    Function_Add("buffer_load", F_BufferLoad, 1);
    Function_Add("buffer_load_ext", F_BufferLoadExt, 3);
    Function_Add("buffer_load_partial", F_BufferLoadPartial, 5);
    Function_Add("buffer_save_async", F_BufferSaveAsync, 4);
    Function_Add("buffer_load_async", F_BufferLoadAsync, 4);
    Function_Add("buffer_async_group_begin", F_BufferAsyncGroupBegin, 1);
    Function_Add("buffer_async_group_end", F_BufferAsyncGroupEnd, 0);
    Function_Add("buffer_async_group_option", F_BufferAsyncGroupOption, 2);
    Function_Add("buffer_copy", F_BufferCopy, 5);
    Function_Add("buffer_copy_stride", F_BufferCopyStride, 8);
    Function_Add("buffer_exists", F_BufferExists, 1);
    Function_Add("buffer_get_type", F_BufferGetType, 1);
    Function_Add("buffer_get_alignment", F_BufferGetAlignment, 1);
    Function_Add("buffer_fill", F_BufferFill, 5);
    Function_Add("buffer_get_size", F_BufferGetSize, 1);
    Function_Add("buffer_tell", F_BufferTell, 1);
    Function_Add("buffer_resize", F_BufferResize, 2);
    Function_Add("buffer_md5", F_BufferMD5, 3);
    Function_Add("buffer_sha1", F_BufferSHA1, 3);
    Function_Add("buffer_crc32", F_BufferCRC32, 3);
    Function_Add("buffer_base64_encode", F_BufferBase64Encode, 3);
    Function_Add("buffer_base64_decode", F_BufferBase64Decode, 1);
    Function_Add("buffer_base64_decode_ext", F_BufferBase64DecodeExt, 3);
    Function_Add("buffer_sizeof", F_BufferSizeof, 1);
    Function_Add("buffer_get_address", F_BufferGetAddress, 1);
    Function_Add("buffer_get_surface", F_BufferGetSurface, 3);
    Function_Add("buffer_set_surface", F_BufferSetSurface, 3);
    Function_Add("buffer_set_used_size", F_BufferSetUsedSize, 2);
    Function_Add("buffer_create_from_vertex_buffer", F_BufferCreateFromVertexBuffer, 3);
    Function_Add("buffer_create_from_vertex_buffer_ext", F_BufferCreateFromVertexBufferExt, 5);
    Function_Add("buffer_copy_from_vertex_buffer", F_BufferCopyFromVertexBuffer, 5);
    Function_Add("buffer_compress", F_BufferCompress, 3);
    Function_Add("buffer_decompress", F_BufferDecompress, 1);
}
