// The buffer_* built-ins.
#pragma once

#include <cstdint>

struct RValue;
class CInstance;
class IBuffer;

#define BUFFER_BUILTIN(name) void name(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args)

// The buffer that argument i names, or null after the messages: the reference message when the
// index lies outside the table, then the illegal text ("%d" stands for the index) for a
// negative or out-of-table index or an empty slot.
IBuffer* Buffer_ArgChecked(int32_t argc, RValue* args, int32_t i, const char* illegal = "Illegal Buffer Index %d",
                           int32_t* indexOut = nullptr);

// Registers the buffer built-ins in table order and makes the table's locks; the event hook that
// frees buffers handed with asynchronous events is set here.
void Function_Buffer_Register();
// The vertex-buffer bridges and compression built-ins (Function_BufferVertex.cpp).
BUFFER_BUILTIN(F_BufferCreateFromVertexBuffer);
BUFFER_BUILTIN(F_BufferCreateFromVertexBufferExt);
BUFFER_BUILTIN(F_BufferCopyFromVertexBuffer);
BUFFER_BUILTIN(F_BufferCompress);
BUFFER_BUILTIN(F_BufferDecompress);
// The asynchronous saves and loads and their groups (Function_BufferAsync.cpp).
BUFFER_BUILTIN(F_BufferSaveAsync);
BUFFER_BUILTIN(F_BufferLoadAsync);
BUFFER_BUILTIN(F_BufferAsyncGroupBegin);
BUFFER_BUILTIN(F_BufferAsyncGroupEnd);
BUFFER_BUILTIN(F_BufferAsyncGroupOption);
