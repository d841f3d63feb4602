/*
 * Gives the skeleton readers checked access to JSON values, so that they can be written without
 * error returns. A missing member yields the caller's fallback or a null pointer, while a member
 * of the wrong type or out of range throws through Fault. The typed getters go through one member
 * lookup and thus agree on what counts as missing. Colours, curves and key times are parsed on top
 * of these with the same rule.
 */
#include "Files/Sprite/Skeleton/Skeleton_JsonRead.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "Files/Base/RealToInt.h"


namespace skel::jsonread {

namespace {

// Gives -1 for a character that is not a hex digit, which ParseColour tests for.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

void Fault(const std::string& msg) { throw JsonFault{msg}; }

int ToInt(float f) { return Real_ToIntSaturated<int>(f); }

json_object* Member(json_object* obj, const char* key) {
    json_object* v = nullptr;
    // json-c represents a JSON null as a null pointer, so a member written as null is treated as
    // missing and takes the fallback.
    return json_object_object_get_ex(obj, key, &v) ? v : nullptr;
}

float Number(json_object* obj, const char* key, float fallback) {
    json_object* v = Member(obj, key);
    if (v == nullptr) return fallback;
    // Integers are accepted as well, since a whole value may be written without a decimal point.
    if (!json_object_is_type(v, json_type_double) && !json_object_is_type(v, json_type_int))
        Fault(std::string("\"") + key + "\" is not a number");
    double d = json_object_get_double(v);
    // The bound lies just under the largest float, about 3.4e38, so the narrowing below cannot
    // overflow.
    if (!std::isfinite(d) || std::fabs(d) > 3.0e38) Fault(std::string("\"") + key + "\" is out of range");
    return static_cast<float>(d);
}

std::string String(json_object* obj, const char* key, const std::string& fallback) {
    json_object* v = Member(obj, key);
    if (v == nullptr) return fallback;
    if (!json_object_is_type(v, json_type_string)) Fault(std::string("\"") + key + "\" is not a string");
    size_t len = static_cast<size_t>(json_object_get_string_len(v));
    if (len > kMaxName) Fault(std::string("\"") + key + "\" is too long");
    // Built from the stored length, so a zero byte inside the string does not cut it short.
    return std::string(json_object_get_string(v), len);
}

bool Bool(json_object* obj, const char* key, bool fallback) {
    json_object* v = Member(obj, key);
    if (v == nullptr) return fallback;
    if (!json_object_is_type(v, json_type_boolean)) Fault(std::string("\"") + key + "\" is not true or false");
    return json_object_get_boolean(v) != 0;
}

// Null means the member is missing; an empty list comes back as a list of length zero, so callers
// test the pointer before taking the length.
json_object* ArrayOf(json_object* obj, const char* key, size_t limit) {
    json_object* v = Member(obj, key);
    if (v == nullptr) return nullptr;
    if (!json_object_is_type(v, json_type_array)) Fault(std::string("\"") + key + "\" is not a list");
    if (json_object_array_length(v) > limit) Fault(std::string("too many entries in \"") + key + "\"");
    return v;
}

json_object* ObjectOf(json_object* obj, const char* key) {
    json_object* v = Member(obj, key);
    if (v != nullptr && !json_object_is_type(v, json_type_object))
        Fault(std::string("\"") + key + "\" is not an object");
    return v;
}

json_object* Element(json_object* array, size_t i, const char* what) {
    json_object* e = json_object_array_get_idx(array, i);
    if (e == nullptr || !json_object_is_type(e, json_type_object))
        Fault(std::string("an entry of \"") + what + "\" is not an object");
    return e;
}

Colour ParseColour(const std::string& text, bool withAlpha) {
    size_t want = withAlpha ? 8 : 6;
    if (text.size() != want) Fault("bad colour \"" + text + "\"");
    // Alpha stays 1 when the text has none. "ff8000" gives 1, 128/255 or about 0.502, 0 and 1.
    float ch[4] = {1, 1, 1, 1};
    for (size_t i = 0; i < want / 2; ++i) {
        int hi = HexDigit(text[i * 2]), lo = HexDigit(text[i * 2 + 1]);
        if (hi < 0 || lo < 0) Fault("bad colour \"" + text + "\"");
        ch[i] = float(hi * 16 + lo) / 255.0f;
    }
    return Colour{ch[0], ch[1], ch[2], ch[3]};
}


// `bezier` must have room for 4 * valueCount floats. It is written for a Bezier curve only and
// left as it was for the other kinds.
CurveKind ReadCurve(json_object* k, int valueCount, float* bezier, const std::string& where) {
    json_object* c = Member(k, "curve");
    if (c == nullptr) return CurveKind::Linear;
    if (json_object_is_type(c, json_type_string)) {
        if (std::strcmp(json_object_get_string(c), "stepped") != 0) Fault(where + ": unknown curve");
        return CurveKind::Stepped;
    }
    const size_t n = json_object_is_type(c, json_type_array) ? json_object_array_length(c) : 0;
    // With six values a curve has 4 or 24 numbers. Anything that is neither a string nor a list
    // has n = 0 and fails here.
    if (n != 4 && n != size_t(4 * valueCount)) Fault(where + ": unknown curve");
    for (size_t i = 0; i < n; ++i) {
        json_object* v = json_object_array_get_idx(c, i);
        if (!json_object_is_type(v, json_type_double) && !json_object_is_type(v, json_type_int))
            Fault(where + ": curve is not numbers");
        const double d = json_object_get_double(v);
        if (!std::isfinite(d) || std::fabs(d) > 3.0e38) Fault(where + ": curve out of range");
        bezier[i] = static_cast<float>(d);
    }
    // Repeats the shared four controls for the other values, so users of the curve find a full set
    // per value in both forms.
    if (n == 4)
        for (int v = 1; v < valueCount; ++v)
            for (size_t i = 0; i < 4; ++i) bezier[4 * v + i] = bezier[i];
    return CurveKind::Bezier;
}

float KeyTime(json_object* k, float last, const std::string& where) {
    const float t = Number(k, "time", 0);
    // Equal times are allowed, so two keys may share one moment.
    if (t < 0 || t < last) Fault(where + ": key times go backwards or below zero");
    return t;
}

}  // namespace skel::jsonread
