// The colour quantiser of GIF frames: a self-organising network of 256 neurons, three of them
// reserved (black, white and the frame's first colour), learnt from a sample of the pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class NeuQuant {
public:
    // Pixels as 32-bit words: component 0 is bits 16-23, 1 bits 8-15, 2 bits 0-7. sampleFactor
    // 1 learns from every pixel, larger from fewer.
    NeuQuant(std::vector<uint32_t> pixels, int32_t sampleFactor);
    // Fewer pixels than this cannot be learnt from.
    static constexpr size_t kSmallest = 503;

    void Learn();
    void UnbiasNet();
    void BuildIndex();
    // The sorted position of the nearest colour.
    int32_t Map(int32_t c0, int32_t c1, int32_t c2) const;
    // The sorted colour map entry k: components 0, 1, 2.
    const int32_t* Colour(int32_t k) const { return m_colourMap[k]; }

private:
    int32_t FindSpecial(double c0, double c1, double c2) const;
    int32_t Contest(double c0, double c1, double c2);
    void AlterSingle(double factor, int32_t j, double c0, double c1, double c2);
    void AlterNeighbours(double factor, int32_t rad, int32_t j, double c0, double c1, double c2);

    std::vector<uint32_t> m_pixels;
    int32_t m_sampleFactor;
    double m_network[256][3];
    double m_bias[256];
    double m_freq[256];
    int32_t m_colourMap[256][4];
    int32_t m_start[256];
};
