// A growable, zero-terminated text buffer: value texts, struct texts and call-stack texts are
// built in one.
#pragma once

struct StringBuilder {
    char* data;    // memory-manager block, or null before the first growth
    int capacity;  // bytes of the block
    int length;    // bytes of text, without the terminator
};

void StringBuilder_Init(StringBuilder* builder);
void StringBuilder_Free(StringBuilder* builder);

// Makes room for n more bytes plus a terminator and returns the write position (data + length).
// Growth is by half of the current capacity. Returns null when the block could not be grown (the
// failure has been reported); the builder is then unchanged.
char* StringBuilder_Reserve(StringBuilder* builder, int n);

// Appends a zero-terminated text; a null text appends nothing. The text may lie inside the
// builder's own buffer.
void StringBuilder_Append(StringBuilder* builder, const char* text);

// Appends the value's text as the interpreter prints it (a string as it is, numbers, arrays,
// structs and the rest in their printed forms). An unset value is reported as RValue_AppendText
// reports it.
void StringBuilder_AppendValue(StringBuilder* builder, const struct RValue* value);

// The text built so far; an empty builder gives "".
const char* StringBuilder_CStr(const StringBuilder* builder);

// The text built so far, and the builder starts over. The block stays with the builder: the text
// is valid until the next append or StringBuilder_Free.
const char* StringBuilder_Take(StringBuilder* builder);
