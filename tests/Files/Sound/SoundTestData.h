// The Ogg fixtures of the sound tests and the samples FFmpeg's decoder made of them
// (scripts/make_sound_fixtures.sh).
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace soundtest {

inline std::vector<uint8_t> ReadBytes(const std::string& name) {
    std::ifstream in(std::string(MB_SOUND_DATA_DIR) + "/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::vector<int16_t> ReadSamples(const std::string& name) {
    const std::vector<uint8_t> bytes = ReadBytes(name);
    std::vector<int16_t> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return samples;
}

}  // namespace soundtest
