// Fuzz target: CSV files. The bytes are a file in the save area that load_csv reads into a grid
// of texts (quoting, line ends and ragged rows from the bytes); the grid is then written out and
// destroyed, so that anything it kept is a leak.
#include <cstdint>
#include <cstdio>
#include <string>

#include "FuzzCommon.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Function/Function_Json.h"

namespace {

void WriteSeeds(const fuzz::Seeds& seeds) {
    seeds.Add("plain", std::string("name,score,level\nann,10,1\nbob,7,2\n"));
    seeds.Add("quoted", std::string("\"a,b\",\"say \"\"hi\"\"\",\r\n\"multi\nline\",,x\r\n\r\n"));
    seeds.Add("ragged", std::string("1\n2,3,4\n\n5,6\r7"));
    seeds.Add("utf8", std::string("caf\xC3\xA9,\xE2\x82\xAC,\"\xF0\x9F\x98\x80\"\n"));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::WriteSeedsWhenAsked(WriteSeeds);
    fuzz::StartRunner();
    fuzz::SaveArea();
    Function_Json_Register();
    Function_Data_Structures_Register();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz::SaveArea() + "in.csv";
    if (!fuzz::WriteInput(path, data, size)) return 0;
    fuzz::RunCollected([] {
        fuzz::Value grid, out;
        if (fuzz::CallBuiltin("load_csv", {fuzz::Value("in.csv")}, &grid))
            fuzz::CallBuiltin("ds_grid_write", {grid}, &out);
    });
    return 0;
}
