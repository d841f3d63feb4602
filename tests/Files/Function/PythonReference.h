// Python 3 as an independent reference: a program reads the cases on its standard input and
// writes one answer a line. Texts go both ways as hexadecimal UTF-8 bytes, so that any byte
// survives the trip.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fntest {

inline std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

inline std::string Unhex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// The lines python3 writes for the program and input; empty (and the test failed) when it
// could not run. `environment` is put before the command ("TZ=UTC").
inline std::vector<std::string> RunPython(const std::string& program, const std::string& input,
                                          const std::string& environment = "") {
    char dir[] = "/tmp/mbpyXXXXXX";
    if (mkdtemp(dir) == nullptr) {
        ADD_FAILURE() << "no temporary folder";
        return {};
    }
    const std::string base = dir;
    std::ofstream(base + "/p.py") << program;
    std::ofstream(base + "/in.txt") << input;
    const std::string command = environment + " python3 " + base + "/p.py < " + base + "/in.txt > " + base + "/out.txt";
    const int status = std::system(command.c_str());
    std::vector<std::string> lines;
    std::ifstream out(base + "/out.txt");
    for (std::string line; std::getline(out, line);) lines.push_back(line);
    std::system(("rm -rf " + base).c_str());
    EXPECT_EQ(status, 0) << "python3 failed: " << command;
    return lines;
}

}  // namespace fntest
