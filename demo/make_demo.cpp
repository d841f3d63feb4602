// Writes the demo game's data file from its code.
//
//   make_demo <demo.asm> <demo.win>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "demo/DemoBuild.h"

// Reads the whole source, builds the image in memory and only then opens the output, so code that
// fails to assemble leaves an earlier data file untouched; exits with 2 for wrong usage, 1 for a
// failure.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_demo <demo.asm> <demo.win>\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::fprintf(stderr, "make_demo: cannot read %s\n", argv[1]);
        return 1;
    }
    std::stringstream source;
    source << in.rdbuf();
    std::vector<uint8_t> image;
    std::string error;
    if (!Demo_Build(source.str(), &image, &error)) {
        std::fprintf(stderr, "make_demo: %s\n", error.c_str());
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    // A failed open is caught here too, as the stream stays failed through the write.
    if (!out) {
        std::fprintf(stderr, "make_demo: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
