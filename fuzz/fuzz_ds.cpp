// Fuzz target: the text forms of the containers. The text goes to the reader of every kind (map,
// list, stack, queue, priority queue, grid) over a container made for it; what each read is
// written back, then every container is destroyed and the collector frees what they held, so that
// anything left over is a leak.
#include <cstdint>
#include <string>

#include "FuzzCommon.h"
#include "Files/Function/Function_Data_Structures.h"

namespace {

struct Kind {
    const char* create;
    const char* read;
    const char* write;
};
constexpr Kind kKinds[] = {
    {"ds_map_create", "ds_map_read", "ds_map_write"},
    {"ds_list_create", "ds_list_read", "ds_list_write"},
    {"ds_stack_create", "ds_stack_read", "ds_stack_write"},
    {"ds_queue_create", "ds_queue_read", "ds_queue_write"},
    {"ds_priority_create", "ds_priority_read", "ds_priority_write"},
    {"ds_grid_create", "ds_grid_read", "ds_grid_write"},
};

using fuzz::Value;

Value Make(const Kind& kind) {
    Value made;
    if (kind.create[3] == 'g') {
        fuzz::CallBuiltin(kind.create, {Value(4), Value(3)}, &made);
    } else {
        fuzz::CallBuiltin(kind.create, {}, &made);
    }
    return made;
}

std::string Written(const Kind& kind, const Value& container) {
    Value out;
    fuzz::CallBuiltin(kind.write, {container}, &out);
    return out.Text();
}

// Containers of every kind holding numbers, texts and a marked inner container, as the
// built-ins write them.
void WriteSeeds(const fuzz::Seeds& seeds) {
    fuzz::StartRunner();
    Function_Data_Structures_Register();
    Value ignored;
    for (const Kind& kind : kKinds) {
        const Value c = Make(kind);
        const std::string name = std::string(kind.create).substr(3, std::string(kind.create).size() - 10);
        if (name == "map") {
            fuzz::CallBuiltin("ds_map_add", {c, Value("key"), Value(1.5)}, &ignored);
            fuzz::CallBuiltin("ds_map_add", {c, Value(7), Value("seven \xC3\xA9")}, &ignored);
            const Value inner = Make(kKinds[1]);
            fuzz::CallBuiltin("ds_list_add", {inner, Value(-2), Value("x")}, &ignored);
            fuzz::CallBuiltin("ds_map_add_list", {c, Value("list"), inner}, &ignored);
        } else if (name == "list") {
            fuzz::CallBuiltin("ds_list_add", {c, Value(1), Value("two"), Value(3e10)}, &ignored);
            const Value inner = Make(kKinds[0]);
            fuzz::CallBuiltin("ds_map_add", {inner, Value("k"), Value("v")}, &ignored);
            fuzz::CallBuiltin("ds_list_add", {c, inner}, &ignored);
            fuzz::CallBuiltin("ds_list_mark_as_map", {c, Value(3)}, &ignored);
        } else if (name == "stack") {
            fuzz::CallBuiltin("ds_stack_push", {c, Value(1), Value("b")}, &ignored);
        } else if (name == "queue") {
            fuzz::CallBuiltin("ds_queue_enqueue", {c, Value("a"), Value(0.25)}, &ignored);
        } else if (name == "priority") {
            fuzz::CallBuiltin("ds_priority_add", {c, Value("low"), Value(1)}, &ignored);
            fuzz::CallBuiltin("ds_priority_add", {c, Value(9), Value(5)}, &ignored);
        } else {
            fuzz::CallBuiltin("ds_grid_set", {c, Value(1), Value(2), Value("cell")}, &ignored);
            fuzz::CallBuiltin("ds_grid_set", {c, Value(3), Value(0), Value(-4)}, &ignored);
        }
        seeds.Add(name, Written(kind, c));
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::WriteSeedsWhenAsked(WriteSeeds);
    fuzz::StartRunner();
    Function_Data_Structures_Register();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Value text(std::string(reinterpret_cast<const char*>(data), size).c_str());
    fuzz::RunCollected([&text] {
        for (const Kind& kind : kKinds) {
            const Value c = Make(kind);
            Value ignored;
            if (fuzz::CallBuiltin(kind.read, {c, text}, &ignored)) Written(kind, c);
        }
    });
    return 0;
}
