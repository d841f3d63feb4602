#include "Files/Function/Function_String.h"

#include <cstring>

namespace {
// Steps one code point by its lead byte; the text is not validated, so the step never passes the
// terminator.
size_t CodePointLength(const char* p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    size_t n = c < 0x80 ? 1 : (c & 0xF8) == 0xF0 ? 4 : (c & 0x20) ? 3 : 2;
    for (size_t i = 1; i < n; ++i)
        if (p[i] == 0) return i;
    return n;
}

// "{0}", "{1}", ...: made once and reused by every later call.
const std::string& Placeholder(size_t i) {
    static std::vector<std::string> list;
    while (list.size() <= i) list.push_back("{" + std::to_string(list.size()) + "}");
    return list[i];
}
}  // namespace

std::string String_FormatPlaceholders(const char* format, const std::vector<const char*>& values) {
    if (!format) return std::string();
    if (values.empty()) return format;
    std::string out;
    out.reserve(143);
    const char* copy = format;
    const char* cursor = format;
    while (*cursor) {
        bool matched = false;
        for (size_t i = 0; i < values.size(); ++i) {
            const std::string& ph = Placeholder(i);
            if (std::strncmp(cursor, ph.c_str(), ph.size()) == 0) {
                out.append(copy, static_cast<size_t>(cursor - copy));
                out += values[i] ? values[i] : "";
                cursor += ph.size();
                copy = cursor;
                matched = true;
                break;
            }
        }
        if (!matched) cursor += CodePointLength(cursor);
        while (*cursor && *cursor != '{') cursor += CodePointLength(cursor);
    }
    out.append(copy);
    return out;
}
