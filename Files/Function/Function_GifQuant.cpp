/*
 * Builds a palette of 256 colours for one frame and then finds the palette entry nearest to a
 * pixel. The calls depend on each other in a fixed order: Learn pulls the floating-point network
 * towards sampled pixels, UnbiasNet rounds it into the integer colour map, and BuildIndex sorts
 * that map by component 1 and fills m_start. Only after that do Colour and Map agree on positions,
 * because sorting moves the entries. Map relies on both the sort order and m_start to search a
 * small part of the map instead of all of it.
 */
#include "Files/Function/Function_GifQuant.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {
constexpr int32_t kNeurons = 256;
constexpr int32_t kReserved = 3;
constexpr int32_t kBackground = 2;
constexpr int32_t kCycles = 100;
constexpr int32_t kRadiusShift = 6;
constexpr int32_t kInitialRadius = 2048;
constexpr int32_t kRadiusDecrement = 30;
constexpr int32_t kInitialAlpha = 1024;
constexpr double kBeta = 1.0 / 1024.0;
constexpr double kBetaGamma = 1.0;

// Radii are kept scaled by 64 so that they can shrink in small steps: 2048 gives 32 neurons, and
// anything below 128 gives 0, which turns neighbour moves off.
int32_t RadiusOf(int32_t radius) {
    const int32_t rad = radius >> kRadiusShift;
    return rad <= 1 ? 0 : rad;
}
}  // namespace

NeuQuant::NeuQuant(std::vector<uint32_t> pixels, int32_t sampleFactor)
    : m_pixels(std::move(pixels)), m_sampleFactor(std::max(1, sampleFactor)) {
    // The free neurons start as a grey ramp, from 0 at neuron 3 to about 254 at neuron 255, with
    // equal frequencies of 1/256 and no bias.
    for (int32_t i = 0; i < kNeurons; ++i) {
        const double grey = i < kReserved ? 0.0 : (i - kReserved) * 255.0 / (kNeurons - kReserved);
        m_network[i][0] = m_network[i][1] = m_network[i][2] = grey;
        m_freq[i] = 1.0 / kNeurons;
        m_bias[i] = 0.0;
        m_start[i] = 0;
        for (int32_t c = 0; c < 4; ++c) m_colourMap[i][c] = 0;
    }
    m_network[1][0] = m_network[1][1] = m_network[1][2] = 255.0;
}

// Exact comparison of doubles works here because pixels and reserved neurons both hold whole
// numbers from 0 to 255.
int32_t NeuQuant::FindSpecial(double c0, double c1, double c2) const {
    for (int32_t i = 0; i < kReserved; ++i)
        if (m_network[i][0] == c0 && m_network[i][1] == c1 && m_network[i][2] == c2) return i;
    return -1;
}

// Finds two winners: the nearest neuron has its frequency raised and its bias lowered, while the
// one with the least distance minus bias is returned to be moved. Neurons that seldom win gather
// bias at each contest, so they are drawn in sooner or later instead of staying idle.
int32_t NeuQuant::Contest(double c0, double c1, double c2) {
    double best = 3.4028234663852886e38, bestBiased = best;
    int32_t bestPos = -1, bestBiasedPos = -1;
    for (int32_t i = kReserved; i < kNeurons; ++i) {
        const double* n = m_network[i];
        const double distance = std::fabs(n[0] - c0) + std::fabs(n[1] - c1) + std::fabs(n[2] - c2);
        if (distance < best) {
            best = distance;
            bestPos = i;
        }
        const double biased = distance - m_bias[i];
        if (biased < bestBiased) {
            bestBiased = biased;
            bestBiasedPos = i;
        }
        m_freq[i] -= m_freq[i] * kBeta;
        m_bias[i] += m_freq[i] * kBetaGamma;
    }
    m_freq[bestPos] += kBeta;
    m_bias[bestPos] -= kBetaGamma;
    return bestBiasedPos;
}

void NeuQuant::AlterSingle(double factor, int32_t j, double c0, double c1, double c2) {
    double* n = m_network[j];
    n[0] -= (n[0] - c0) * factor;
    n[1] -= (n[1] - c1) * factor;
    n[2] -= (n[2] - c2) * factor;
}

// Both bounds are exclusive, and low is at least 2, so the reserved neurons stay put. The pull
// fades with distance: with rad 32, the neighbour at d = 1 gets the full factor and the one at d =
// 31 gets 124/1024 of it.
void NeuQuant::AlterNeighbours(double factor, int32_t rad, int32_t j, double c0, double c1, double c2) {
    const int32_t high = std::min(j + rad, kNeurons);
    const int32_t low = std::max(j - rad, kReserved - 1);
    const double square = static_cast<double>(rad) * rad;
    for (int32_t d = 1;; ++d) {
        const int32_t up = j + d, down = j - d;
        if (up >= high && down <= low) break;
        const double f = factor * (square - static_cast<double>(d - 1) * (d - 1)) / square;
        if (up < high) AlterSingle(f, up, c0, c1, c2);
        if (down > low) AlterSingle(f, down, c0, c1, c2);
    }
}

void NeuQuant::Learn() {
    const int32_t count = static_cast<int32_t>(m_pixels.size());
    if (count == 0) return;
    int32_t radius = kInitialRadius;
    int32_t alpha = kInitialAlpha;
    const int32_t alphaDecrement = 30 + (m_sampleFactor - 1) / 3;
    const int32_t samples = count / m_sampleFactor;
    // A small sample would give no decay interval at all (and a division by it): decay every step.
    const int32_t interval = std::max(1, samples / kCycles);
    int32_t rad = RadiusOf(radius);
    // A prime step that does not divide the pixel count visits each position once before
    // repeating, which spreads the sample over the frame.
    int32_t step = 503;
    if (count % 499 != 0) step = 499;
    else if (count % 491 != 0) step = 491;
    else if (count % 487 != 0) step = 487;
    int64_t position = 0;
    for (int32_t i = 0; i < samples;) {
        const uint32_t p = m_pixels[static_cast<size_t>(position)];
        const double c0 = (p >> 16) & 0xFF, c1 = (p >> 8) & 0xFF, c2 = p & 0xFF;
        if (i == 0) {
            m_network[kBackground][0] = c0;
            m_network[kBackground][1] = c1;
            m_network[kBackground][2] = c2;
        }
        int32_t j = FindSpecial(c0, c1, c2);
        if (j < 0) j = Contest(c0, c1, c2);
        if (j >= kReserved) {
            const double factor = alpha / static_cast<double>(kInitialAlpha);
            AlterSingle(factor, j, c0, c1, c2);
            if (rad > 0) AlterNeighbours(factor, rad, j, c0, c1, c2);
        }
        position += step;
        while (position >= count) position -= count;
        ++i;
        // Integer decay: with sample factor 10 the first step takes alpha from 1024 to 993 and
        // radius from 2048 to 1980, so rad falls from 32 to 30.
        if (i % interval == 0) {
            alpha -= alpha / alphaDecrement;
            radius -= radius / kRadiusDecrement;
            rad = RadiusOf(radius);
        }
    }
}

void NeuQuant::UnbiasNet() {
    for (int32_t i = 0; i < kNeurons; ++i) {
        for (int32_t c = 0; c < 3; ++c)
            m_colourMap[i][c] = std::clamp(static_cast<int32_t>(m_network[i][c] + 0.5), 0, 255);
        m_colourMap[i][3] = i;
    }
}

// m_start maps a component 1 value to the middle of its run, or to the next higher entry when no
// entry has it. If entries 0-9 hold 0 and entry 10 holds 4, m_start[0] is 5 and m_start[1] to
// m_start[3] are 10.
void NeuQuant::BuildIndex() {
    int32_t previous = 0, startPos = 0;
    for (int32_t i = 0; i < kNeurons; ++i) {
        int32_t smallest = i;
        for (int32_t j = i + 1; j < kNeurons; ++j)
            if (m_colourMap[j][1] < m_colourMap[smallest][1]) smallest = j;
        if (smallest != i)
            for (int32_t c = 0; c < 4; ++c) std::swap(m_colourMap[i][c], m_colourMap[smallest][c]);
        const int32_t v = m_colourMap[i][1];
        if (v != previous) {
            m_start[previous] = (startPos + i) >> 1;
            for (int32_t w = previous + 1; w < v; ++w) m_start[w] = i;
            previous = v;
            startPos = i;
        }
    }
    m_start[previous] = (startPos + kNeurons - 1) >> 1;
    for (int32_t w = previous + 1; w < kNeurons; ++w) m_start[w] = kNeurons - 1;
}

// Walks outwards in both directions. A side ends once its component 1 difference alone reaches the
// best distance, since the sort makes later entries on that side no closer.
int32_t NeuQuant::Map(int32_t c0, int32_t c1, int32_t c2) const {
    int32_t i = m_start[std::clamp(c1, 0, 255)], j = i - 1;
    // Above the largest distance between two byte colours, 765, so the first entry looked at is
    // taken.
    int32_t best = 1000, result = -1;
    auto distance = [&](int32_t k) {
        return std::abs(m_colourMap[k][0] - c0) + std::abs(m_colourMap[k][1] - c1) + std::abs(m_colourMap[k][2] - c2);
    };
    while (i < kNeurons || j >= 0) {
        if (i < kNeurons) {
            if (m_colourMap[i][1] - c1 >= best) {
                i = kNeurons;
            } else {
                const int32_t d = distance(i);
                if (d < best) {
                    best = d;
                    result = i;
                }
                ++i;
            }
        }
        if (j >= 0) {
            if (c1 - m_colourMap[j][1] >= best) {
                j = -1;
            } else {
                const int32_t d = distance(j);
                if (d < best) {
                    best = d;
                    result = j;
                }
                --j;
            }
        }
    }
    return result < 0 ? 0 : result;
}
