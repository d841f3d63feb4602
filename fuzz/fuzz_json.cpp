// Fuzz target: JSON. The text goes through json_decode (into maps and lists) and json_parse (into
// structs and arrays), with the reference, number and special-value markers; whatever each made is
// written back (json_encode, json_stringify), then given back: the containers are destroyed and the
// collector frees the structs and arrays, so that anything left over is a leak.
#include <cmath>
#include <cstdint>
#include <string>

#include "FuzzCommon.h"
#include "Files/Function/Function_Json.h"

namespace {

using fuzz::Value;

void WriteSeeds(const fuzz::Seeds& seeds) {
    fuzz::StartRunner();
    Function_Json_Register();
    // Values written by json_stringify: members of every kind, escapes, nesting.
    Value made, out;
    fuzz::CallBuiltin("json_parse", {Value("{\"a\":[1,2.5,-0.0,1e300,\"s\",true,false,null,{\"b\":{}}],"
                                           "\"c\":\"\\u00e9\\n\\t\\\"\",\"d\":[]}")}, &made);
    fuzz::CallBuiltin("json_stringify", {made}, &out);
    seeds.Add("struct", out.Text());
    fuzz::CallBuiltin("json_stringify", {made, Value(1)}, &out);
    seeds.Add("struct_pretty", out.Text());
    // The markers of what JSON cannot hold.
    Value wide;
    wide.v.kind = VALUE_INT64;
    wide.v.v64 = int64_t{1} << 60;
    fuzz::CallBuiltin("json_stringify", {Value(NAN)}, &out);
    seeds.Add("nan", out.Text());
    fuzz::CallBuiltin("json_stringify", {Value(-HUGE_VAL)}, &out);
    seeds.Add("infinity", out.Text());
    fuzz::CallBuiltin("json_stringify", {wide}, &out);
    seeds.Add("int64", out.Text());
    // Maps and lists written by json_encode.
    fuzz::CallBuiltin("json_decode", {Value("{\"list\":[1,{\"m\":2},[\"x\"]],\"x\":\"y\",\"n\":null}")}, &made);
    fuzz::CallBuiltin("json_encode", {made}, &out);
    seeds.Add("map", out.Text());
    std::string deep;
    for (int i = 0; i < 40; ++i) deep += "[{\"k\":";
    deep += "0";
    for (int i = 0; i < 40; ++i) deep += "}]";
    seeds.Add("deep", deep);
    seeds.Add("reference", std::string("{\"r\":\"@ref sprite(3)\",\"s\":\"@ref instance(100001)\",\"t\":\"@i64@ff$i64$\"}"));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::WriteSeedsWhenAsked(WriteSeeds);
    fuzz::StartRunner();
    Function_Json_Register();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Value text(std::string(reinterpret_cast<const char*>(data), size).c_str());
    fuzz::RunCollected([&text] {
        Value made, out;
        if (fuzz::CallBuiltin("json_decode", {text}, &made)) fuzz::CallBuiltin("json_encode", {made}, &out);
        if (fuzz::CallBuiltin("json_parse", {text}, &made)) fuzz::CallBuiltin("json_stringify", {made}, &out);
    });
    return 0;
}
