// Small value builders and conversions shared by the built-in variable getters and setters.
#pragma once

#include <cmath>
#include <cstdint>

#include "Files/Base/RealToInt.h"
#include "Files/Code/Values/Code_Convert.h"
#include "Files/Code/Values/RValue.h"

namespace builtin_values {

// Reference tags of the kinds the built-ins hand out.
constexpr int32_t kRefObject = 0x1000000;
constexpr int32_t kRefSprite = 0x1000001;
constexpr int32_t kRefRoom = 0x1000003;
constexpr int32_t kRefPath = 0x1000004;
constexpr int32_t kRefDsMap = 0x2000002;
constexpr int32_t kRefSurface = 0x8000004;
constexpr int32_t kRefLayer = 0x8000006;

inline bool Real(RValue* out, double value) {
    RValue_Free(out);
    out->val = value;
    out->flags = 0;
    out->kind = VALUE_REAL;
    return true;
}

inline bool Ref(RValue* out, int32_t tag, int32_t index) {
    RValue_Free(out);
    out->v64 = RValue_MakeRefPayload(tag, index);
    out->flags = 0;
    out->kind = VALUE_REF;
    return true;
}

inline bool Undefined(RValue* out) {
    RValue_Free(out);
    RValue_SetUndefined(out);
    return true;
}

inline bool Text(RValue* out, const char* text) {
    RValue_SetString(out, text != nullptr ? text : "");
    return true;
}

// Nearest integer, halves to even, held inside int32 (NaN gives 0) so that a wild value can
// never make the conversion undefined.
inline int32_t RoundToInt32(double value) { return Real_RoundToIntSaturated<int32_t>(value); }

inline double ToReal(const RValue* value) { return RValue_ToReal(value); }
inline float ToFloat(const RValue* value) { return static_cast<float>(RValue_ToReal(value)); }
inline int32_t ToRounded(const RValue* value) { return RoundToInt32(RValue_ToReal(value)); }
// Flag write: set when the value rounded is 1 or more.
inline bool ToAtLeastOne(const RValue* value) { return ToRounded(value) >= 1; }

}  // namespace builtin_values
