// Helpers of the state tests: a state saved from the running game and restored into it, and the
// assembler pieces that game code is written with.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "Files/Rollback/Glue/Rollback_StateFormat.h"
#include "Files/Rollback/Glue/Rollback_StateReader.h"
#include "Files/Rollback/Glue/Rollback_StateWriter.h"

namespace rbtest {

struct Saved {
    std::vector<uint8_t> bytes;
    std::vector<int32_t> ids;
};

inline Saved SaveNow() {
    Saved saved;
    RollbackByteWriter out;
    RollbackState_SaveInstances(out, &saved.ids);
    saved.bytes.assign(out.Data(), out.Data() + out.Size());
    return saved;
}

inline bool Restore(const Saved& saved, bool withIds = true, int64_t frame = 0) {
    RollbackByteReader in(saved.bytes.data(), saved.bytes.size());
    return RollbackState_LoadInstances(in, withIds ? saved.ids.data() : nullptr, static_cast<int32_t>(saved.ids.size()),
                                       frame);
}

// A value written on its own, as its bytes.
inline std::vector<uint8_t> ValueBytes(const RValue& value) {
    RollbackByteWriter out;
    RollbackState_WriteValue(out, value);
    return std::vector<uint8_t>(out.Data(), out.Data() + out.Size());
}

// Assembler pieces: a number, a text, a member of self read or written.
inline std::string Num(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "push.d %.17g\nconv.d.v", v);
    return text;
}
inline std::string Str(const std::string& text) { return "push.s \"" + text + "\"\nconv.s.v"; }
inline std::string Get(const std::string& name) { return "push.v self $" + name + "$"; }
inline std::string Set(const std::string& name) { return "pop.v.v self $" + name + "$"; }
// self.name += step
inline std::string Add(const std::string& name, double step) { return Get(name) + "\n" + Num(step) + "\nadd.v.v\n" + Set(name); }
// holder.member := value, with the holder the member of self named.
inline std::string SetIn(const std::string& holder, const std::string& member, const std::string& value) {
    return value + "\n" + Get(holder) + "\npop.v.v holder $" + member + "$";
}

}  // namespace rbtest
