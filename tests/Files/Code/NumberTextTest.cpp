#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "Files/Code/Values/Code_Number.h"

namespace {

std::string Shortest(double value) {
    char buffer[DOUBLE_SHORTEST_BUFFER_SIZE];
    char* end = Double_FormatShortest(buffer, value);
    EXPECT_NE(end, nullptr);
    if (end == nullptr) return "<null>";
    EXPECT_EQ(*end, '\0');
    EXPECT_LT(end - buffer, DOUBLE_SHORTEST_BUFFER_SIZE);
    return std::string(buffer, end);
}

double FromBits(uint64_t bits) {
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The digits of a double the way the object runtime asks for them: significand words, base-2
// exponent and kind taken from the bits.
struct Digits {
    const char* text = nullptr;
    const char* end = nullptr;
    int decpt = 0;
    int kind = 0;
};

Digits ToDigits(double value, int mode = 0, int digitCount = 0) {
    uint64_t raw;
    std::memcpy(&raw, &value, sizeof raw);
    const int exponentField = int((raw >> 52) & 0x7FF);
    uint32_t bits[2] = {uint32_t(raw), uint32_t((raw >> 32) & 0xFFFFF)};
    if (exponentField != 0) bits[1] |= 1u << 20;
    Digits d;
    d.kind = FLOAT_KIND_NORMAL | ((raw >> 63) ? FLOAT_KIND_NEGATIVE : 0);
    char* end = nullptr;
    d.text = Double_ToDigits(&g_DoubleFormatInfo, (exponentField ? exponentField : 1) - 1075, bits, &d.kind,
                             mode, digitCount, &d.decpt, &end);
    d.end = end;
    return d;
}

// Hard cases, expected texts from an independent formatter. Where the plain form reaches further
// than JavaScript's (up to decpt = digits + 20, JavaScript stops at 21) the JavaScript text is noted.
TEST(NumberText, ShortestTextOfHardCases) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0x0.0000000000001p-1022, "5e-324"},
        {0x0.0000000000003p-1022, "1.5e-323"},
        {0x0.0000000003039p-1022, "6.099e-320"},
        {0x0.fffffffffffffp-1022, "2.225073858507201e-308"},
        {0x1.0000000000000p-1022, "2.2250738585072014e-308"},
        {0x1.fffffffffffffp+1023, "1.7976931348623157e+308"},
        {0x1.ffffffffffffep+1023, "1.7976931348623155e+308"},
        {0x1.7e43c8800759cp+996, "1e+300"},
        {0x1.a749ec2ff5c8ap-997, "1.2345e-300"},
        {0x1.3333333333334p-2, "0.30000000000000004"},  // 0.1 + 0.2
        {0x1.999999999999ap-4, "0.1"},
        {0x1.5555555555555p-2, "0.3333333333333333"},
        {0x1.edd2f1a9fbe77p+6, "123.456"},
        {0x1.1666666666666p+2, "4.35"},
        {0x1.dffffffffffffp+4, "29.999999999999996"},
        {0x1.0000000000000p-1, "0.5"},
        {0x1.0000000000000p+0, "1"},
        {0x1.9000000000000p+6, "100"},
        {0x1.1c37937e08000p+53, "10000000000000000"},
        {0x1.0000000000000p+53, "9007199254740992"},
        {0x1.0000000000000p+63, "9223372036854776000"},
        {0x1.0000000000000p+64, "18446744073709552000"},
        {0x1.ac53a7e04bcdap+66, "123456789012345680000"},  // 17 digits, decpt 21
        {0x1.5af1d78b58c40p+66, "100000000000000000000"},  // 1e20
        {0x1.b1ae4d6e2ef4fp+69, "999999999999999900000"},
        {0x1.b1ae4d6e2ef50p+69, "1e+21"},
        {0x1.4542ba12a337cp+70, "1500000000000000000000"},  // JS: 1.5e+21
        {0x1.c7e83209e90b2p+72, "8410000000000000000000"},  // JS: 8.41e+21
        {0x1.969368974c05bp+73, "1.5e+22"},
        {0x1.0f0cf064dd592p+73, "1e+22"},
        {0x1.52d02c7e14af6p+76, "1e+23"},  // the closest, not 9.999999999999999e+22
        {0x1.db89cafccd3d6p+119, "1234567890123456700000000000000000000"},  // JS: 1.2345678901234567e+36
        {0x1.29361ede00466p+123, "1.2345678901234568e+37"},
        {0x1.4f8b588e368f1p-17, "0.00001"},
        {0x1.9e0fcaf9380fcp-17, "0.00001234"},
        {0x1.0c6f7a0b5ed8dp-20, "0.000001"},
        {0x1.4b3fd5942cd96p-20, "0.000001234"},
        {0x1.4b66dc01ec6fbp-20, "0.0000012345678901234567"},
        {0x1.0c2ac1dbbe3d8p-20, "9.99e-7"},
        {0x1.ad7f29abcaf48p-24, "1e-7"},
        {0x1.0c6f7a0b5ed8dp-21, "5e-7"},
        {0x1.091f1667f0595p-23, "1.2345678901234566e-7"},
        {-0x1.8000000000000p+0, "-1.5"},
        {-0x0.0000000000001p-1022, "-5e-324"},
        {-0x1.b1ae4d6e2ef50p+69, "-1e+21"},
        {-0x1.0c6f7a0b5ed8dp-20, "-0.000001"},
        {-0x1.4542ba12a337cp+70, "-1500000000000000000000"},  // JS: -1.5e+21
        {0.0, "0"},
        {-0.0, "-0"},
        {std::numeric_limits<double>::infinity(), "Infinity"},
        {-std::numeric_limits<double>::infinity(), "-Infinity"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {FromBits(0xFFF8000000000001ull), "NaN"},  // negative NaN with a payload
    };
    for (const auto& c : cases) EXPECT_EQ(Shortest(c.value), c.text) << std::hexfloat << c.value;
}

TEST(NumberText, LayoutOfDigits) {
    const struct {
        const char* digits;
        int decpt;
        int sign;
        const char* text;
    } cases[] = {
        {"1", 1, 0, "1"},
        {"15", 1, 0, "1.5"},
        {"15", 2, 0, "15"},
        {"15", 4, 1, "-1500"},
        {"123456", 3, 0, "123.456"},
        {"1", 0, 0, "0.1"},
        {"1", -5, 0, "0.000001"},             // the last plain decpt below one
        {"1", -6, 0, "1e-7"},                 // the first exponent form below one
        {"25", -6, 1, "-2.5e-7"},
        {"1", 21, 0, "100000000000000000000"},  // decpt = n + 20
        {"1", 22, 0, "1e+21"},                // decpt = n + 21
        {"12345678901234567", 37, 0, "1234567890123456700000000000000000000"},
        {"12345678901234567", 38, 0, "1.2345678901234567e+37"},
        {"5", -323, 0, "5e-324"},
        {"17976931348623157", 309, 1, "-1.7976931348623157e+308"},
        {"1", 1000000, 0, "1e+999999"},
        {"0", 1, 0, "0"},
        {"", 5, 0, "0"},                     // no digits at all is still a number
        {"Infinity", DOUBLE_SPECIAL_DECPT, 0, "Infinity"},
        {"Infinity", DOUBLE_SPECIAL_DECPT, 1, "-Infinity"},
        {"NaN", DOUBLE_SPECIAL_DECPT, 1, "NaN"},
    };
    for (const auto& c : cases) {
        char buffer[DOUBLE_TEXT_BUFFER_SIZE];
        const char* end = Double_FormatDigits(buffer, c.digits, c.digits + std::strlen(c.digits), c.decpt, c.sign);
        ASSERT_NE(end, nullptr) << c.digits << " decpt " << c.decpt;
        EXPECT_EQ(*end, '\0');
        EXPECT_EQ(std::string(static_cast<const char*>(buffer), end), c.text) << c.digits << " decpt " << c.decpt;
    }
}

// A text longer than 255 characters is refused without touching the buffer; one of exactly 255
// fits, and nothing is written past the terminator.
TEST(NumberText, LayoutLengthLimits) {
    const struct {
        int digitCount;
        int decpt;
        int sign;
        int length;  // -1: refused
    } cases[] = {
        {250, 1, 0, 251},    // n + 6 = 256: accepted
        {251, 1, 0, -1},     // n + 6 = 257: refused before any layout
        {235, 255, 0, 255},  // plain, digits then 20 zeros: exactly 255
        {235, 255, 1, -1},   // the same with a sign: 256
        {236, 256, 0, -1},   // plain with 20 zeros: 256
        {250, -4, 0, -1},    // "0.0000" and 250 digits
        {249, -4, 0, 255},
        {250, -6, 1, 255},   // "-d." 249 digits "e-7"
        {250, -10, 1, -1},   // the same with "e-11"
        {250, -10, 0, 255},
    };
    for (const auto& c : cases) {
        const std::string digits(size_t(c.digitCount), '7');
        char buffer[320];
        std::memset(buffer, '#', sizeof buffer);
        const char* end = Double_FormatDigits(buffer, digits.data(), digits.data() + digits.size(), c.decpt, c.sign);
        if (c.length < 0) {
            EXPECT_EQ(end, nullptr) << c.digitCount << " digits, decpt " << c.decpt;
            EXPECT_EQ(buffer[0], '#');
        } else {
            ASSERT_NE(end, nullptr) << c.digitCount << " digits, decpt " << c.decpt;
            EXPECT_EQ(end - buffer, c.length);
            EXPECT_EQ(std::strlen(buffer), size_t(c.length));
        }
        for (size_t i = DOUBLE_TEXT_BUFFER_SIZE; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], '#') << i;
    }
}

TEST(NumberText, DigitsOfSplitDoubles) {
    const struct {
        double value;
        const char* digits;
        int decpt;
    } cases[] = {
        {0x0.0000000000001p-1022, "5", -323},
        {0x0.fffffffffffffp-1022, "2225073858507201", -307},
        {0x1.fffffffffffffp+1023, "17976931348623157", 309},
        {0x1.3333333333334p-2, "30000000000000004", 0},
        {0x1.0000000000000p+0, "1", 1},
        {0x1.9000000000000p+6, "1", 3},
        {-0x1.edd2f1a9fbe77p+6, "123456", 3},
        {0x1.52d02c7e14af6p+76, "1", 24},
    };
    for (const auto& c : cases) {
        const Digits d = ToDigits(c.value);
        ASSERT_NE(d.text, nullptr) << c.digits;
        EXPECT_STREQ(d.text, c.digits);
        EXPECT_EQ(d.end, d.text + std::strlen(c.digits));
        EXPECT_EQ(d.decpt, c.decpt) << c.digits;
        EXPECT_EQ(d.kind & FLOAT_KIND_NEGATIVE, c.value < 0 ? FLOAT_KIND_NEGATIVE : 0);
    }

    // The pair composes into the shortest text, the sign coming from the kind.
    const Digits d = ToDigits(-0x1.4542ba12a337cp+70);
    char buffer[DOUBLE_TEXT_BUFFER_SIZE];
    ASSERT_NE(Double_FormatDigits(buffer, d.text, d.end, d.decpt, d.kind & FLOAT_KIND_NEGATIVE), nullptr);
    EXPECT_STREQ(buffer, "-1500000000000000000000");
}

TEST(NumberText, DigitsByKind) {
    const uint32_t one[2] = {0, 1u << 20};
    const struct {
        int kind;
        const char* digits;  // null: no result
        int decpt;
    } cases[] = {
        {FLOAT_KIND_ZERO, "0", 1},
        {FLOAT_KIND_ZERO | FLOAT_KIND_NEGATIVE, "0", 1},
        {FLOAT_KIND_NORMAL | FLOAT_KIND_INEXACT_HIGH, "1", 1},
        {FLOAT_KIND_DENORMAL, "1", 1},
        {FLOAT_KIND_INFINITE, "Infinity", DOUBLE_SPECIAL_DECPT},
        {FLOAT_KIND_INFINITE | FLOAT_KIND_NEGATIVE, "Infinity", DOUBLE_SPECIAL_DECPT},
        {FLOAT_KIND_NAN, "NaN", DOUBLE_SPECIAL_DECPT},
        {5, nullptr, 0},
        {6, nullptr, 0},
        {7 | FLOAT_KIND_NEGATIVE, nullptr, 0},
    };
    for (const auto& c : cases) {
        int kind = c.kind;
        int decpt = 12345;
        char* end = nullptr;
        const char* digits = Double_ToDigits(&g_DoubleFormatInfo, -52, one, &kind, 0, 0, &decpt, &end);
        if (c.digits == nullptr) {
            EXPECT_EQ(digits, nullptr) << "kind " << c.kind;
            continue;
        }
        ASSERT_NE(digits, nullptr) << "kind " << c.kind;
        EXPECT_STREQ(digits, c.digits);
        EXPECT_EQ(end, digits + std::strlen(c.digits));
        EXPECT_EQ(decpt, c.decpt) << "kind " << c.kind;
        EXPECT_EQ(kind, c.kind & ~(FLOAT_KIND_INEXACT_LOW | FLOAT_KIND_INEXACT_HIGH));
    }
}

// Requests this conversion cannot answer exactly give no digits rather than the digits of some
// other number.
TEST(NumberText, UnanswerableRequestsGiveNoDigits) {
    const uint32_t one[2] = {0, 1u << 20};
    const uint32_t tooWide[2] = {0, 1u << 21};
    const uint32_t odd[2] = {3, 1u << 20};
    FloatFormatInfo single = {24, -149, 104, 1, 0};
    const struct {
        const char* what;
        const FloatFormatInfo* format;
        int exponent;
        const uint32_t* bits;
        int mode;
    } cases[] = {
        {"an unknown mode", &g_DoubleFormatInfo, -52, one, 10},
        {"significand wider than 53 bits", &g_DoubleFormatInfo, -52, tooWide, 0},
        {"rounds into the denormals", &g_DoubleFormatInfo, -1100, odd, 0},
        {"overflows", &g_DoubleFormatInfo, 1000, one, 0},
        {"another format", &single, -52, one, 0},
        {"no format", nullptr, -52, one, 0},
    };
    for (const auto& c : cases) {
        int kind = FLOAT_KIND_NORMAL;
        int decpt = 0;
        char* end = nullptr;
        EXPECT_EQ(Double_ToDigits(c.format, c.exponent, c.bits, &kind, c.mode, 6, &decpt, &end), nullptr) << c.what;
    }
}

// The rounding modes: digits and decimal exponent, with the direction of the rounding.
TEST(NumberText, RoundingModes) {
    const struct {
        double value;
        int mode;
        int digitCount;
        const char* digits;
        int decpt;
    } cases[] = {
        {1e23, 0, 0, "1", 24},
        {1e23, 1, 0, "9999999999999999", 23},  // 1e23 lies on the interval's end: mode 1 never takes it
        {5e-324, 1, 0, "5", -323},
        {0.1, 1, 0, "1", 0},
        {2.0 / 3, 2, 5, "66667", 0},
        {1234.5, 2, 4, "1234", 4},           // a tie goes to the even digit
        {1235.5, 2, 4, "1236", 4},
        {1.5, 2, 0, "2", 1},                 // max(1, digitCount) digits
        {99.96, 2, 3, "1", 3},               // the carry adds a digit place
        {3.14159, 3, 2, "314", 1},
        {0.004, 3, 2, "", -2},               // rounds to nothing at two places
        {0.5, 3, 0, "", 0},                  // a tie at the unit goes to 0
        {1.5, 3, 0, "2", 1},
        {2.5, 3, 0, "2", 1},
        {1250, 3, -2, "12", 4},              // negative counts round to tens, hundreds...
        {1350, 3, -2, "14", 4},
        {0.1, 4, 5, "1", 0},                 // the shortest digits fit
        {1.0 / 3, 4, 5, "33333", 0},
        {0.125, 5, 2, "12", 0},              // the shortest would need three places
        {0.25, 5, 2, "25", 0},
        {2.0 / 3, 6, 5, "66667", 0},
        {3.14159, 7, 2, "314", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " mode " << c.mode << " count " << c.digitCount);
        const Digits d = ToDigits(c.value, c.mode, c.digitCount);
        ASSERT_NE(d.text, nullptr);
        EXPECT_EQ(std::string(d.text, d.end), c.digits);
        EXPECT_EQ(d.decpt, c.decpt);
    }
    EXPECT_NE(ToDigits(2.0 / 3, 2, 5).kind & FLOAT_KIND_INEXACT_HIGH, 0);
    EXPECT_NE(ToDigits(1.0 / 3, 2, 5).kind & FLOAT_KIND_INEXACT_LOW, 0);
    EXPECT_EQ(ToDigits(0.5, 2, 5).kind & (FLOAT_KIND_INEXACT_LOW | FLOAT_KIND_INEXACT_HIGH), 0);
}

// Fixed significant digits against glibc's own correctly rounded "%.*e", over every exponent.
TEST(NumberText, SignificantDigitsMatchPrintf) {
    std::mt19937_64 random(77);
    for (int i = 0; i < 3000; ++i) {
        const double value = std::fabs(FromBits(random()));
        if (!std::isfinite(value) || value == 0.0) continue;
        const int n = 1 + static_cast<int>(random() % 25);
        char text[64];
        std::snprintf(text, sizeof text, "%.*e", n - 1, value);
        std::string expected;
        for (const char* p = text; *p && *p != 'e'; ++p)
            if (*p != '.') expected += *p;
        while (expected.size() > 1 && expected.back() == '0') expected.pop_back();
        const Digits d = ToDigits(value, 2, n);
        ASSERT_NE(d.text, nullptr);
        ASSERT_EQ(std::string(d.text, d.end), expected) << text;
        EXPECT_EQ(d.decpt, std::atoi(std::strchr(text, 'e') + 1) + 1) << text;
    }
}

// Fixed decimals against glibc's correctly rounded "%.*f": values a game prints (whole numbers,
// quarters, ties at every place, long fractions) and random bits over every exponent, so that
// both the short way for small scales and the exact expansion are checked, with the direction
// of the rounding.
TEST(NumberText, FixedDecimalsMatchPrintf) {
    std::vector<double> values = {0.125, 0.375, 2.5, 0.5, 1.005, 12.25, 85.75, 999.995, 1e15 + 0.5,
                                  4503599627370495.5, 9007199254740993.0, 1e-7, 5e-324, 123456789.0,
                                  0.1 + 0.2, 1.0 / 3, 1e22, 1.7976931348623157e308};
    std::mt19937_64 random(4242);
    for (int i = 0; i < 1000; ++i) {
        const double value = std::fabs(FromBits(random()));
        if (std::isfinite(value) && value != 0.0) values.push_back(value);
        values.push_back(static_cast<double>(random() % 100000000) / static_cast<double>(uint64_t{1} << (random() % 40)));
    }
    for (const double value : values) {
        for (const int places : {0, 1, 2, 3, 6, 12, 19, 25}) {
            if (value == 0.0) continue;
            std::string text(400, '\0');
            text.resize(static_cast<size_t>(std::snprintf(text.data(), text.size(), "%.*f", places, value)));
            std::string whole = text.substr(0, text.find('.'));
            std::string expected = whole == "0" ? "" : whole;
            if (places > 0) expected += text.substr(text.find('.') + 1);
            const size_t lead = expected.find_first_not_of('0');
            expected = lead == std::string::npos ? "" : expected.substr(lead);
            const int decpt = static_cast<int>(expected.size()) - places;
            while (!expected.empty() && expected.back() == '0') expected.pop_back();
            const Digits d = ToDigits(value, 3, places);
            ASSERT_NE(d.text, nullptr) << text;
            ASSERT_EQ(std::string(d.text, d.end), expected) << text << " at " << places;
            if (!expected.empty()) {
                EXPECT_EQ(d.decpt, decpt) << text << " at " << places;
            }
            // The direction, from the whole expansion cut at the same place.
            std::string exact(1500, '\0');
            exact.resize(static_cast<size_t>(std::snprintf(exact.data(), exact.size(), "%.1100f", value)));
            const size_t dot = exact.find('.');
            const std::string kept = exact.substr(0, places == 0 ? dot : dot + 1 + static_cast<size_t>(places));
            const bool inexact = exact.find_first_not_of('0', dot + 1 + static_cast<size_t>(places)) != std::string::npos;
            const int direction = !inexact ? 0 : text == kept ? FLOAT_KIND_INEXACT_LOW : FLOAT_KIND_INEXACT_HIGH;
            EXPECT_EQ(d.kind & (FLOAT_KIND_INEXACT_LOW | FLOAT_KIND_INEXACT_HIGH), direction) << text << " at " << places;
        }
    }
}

// Random doubles over every exponent: the text reads back as the same bits, and its digits are those
// of the shortest correctly rounded decimal that reads back, found by glibc's printf.
TEST(NumberText, RandomDoublesAreShortestAndReadBack) {
    std::mt19937_64 random(20240611);
    for (int i = 0; i < 30000; ++i) {
        const uint64_t bits = random();
        const double value = FromBits(bits);
        if (!std::isfinite(value) || value == 0.0) continue;

        const std::string text = Shortest(value);
        ASSERT_LE(text.size(), size_t(DOUBLE_SHORTEST_BUFFER_SIZE - 1));
        char* parsedEnd = nullptr;
        const double back = std::strtod(text.c_str(), &parsedEnd);
        ASSERT_EQ(*parsedEnd, '\0') << text;
        uint64_t backBits;
        std::memcpy(&backBits, &back, sizeof back);
        ASSERT_EQ(backBits, bits) << text;

        const Digits d = ToDigits(value);
        ASSERT_NE(d.text, nullptr);
        std::string expected;
        int expectedDecpt = 0;
        for (int precision = 1; precision <= 17; ++precision) {
            char printed[40];
            std::snprintf(printed, sizeof printed, "%.*e", precision - 1, std::fabs(value));
            if (std::strtod(printed, nullptr) != std::fabs(value)) continue;
            const char* e = std::strchr(printed, 'e');
            for (const char* p = printed; p < e; ++p)
                if (*p != '.') expected += *p;
            while (expected.size() > 1 && expected.back() == '0') expected.pop_back();
            expectedDecpt = std::atoi(e + 1) + 1;
            break;
        }
        ASSERT_EQ(std::string(d.text, d.end), expected) << std::hexfloat << value;
        ASSERT_EQ(d.decpt, expectedDecpt) << std::hexfloat << value;
    }
}

// A decimal of up to 15 significant digits always survives a trip through a double, so the shortest
// digits of that double are exactly the decimal's.
TEST(NumberText, ShortDecimalsComeBackUnchanged) {
    std::mt19937_64 random(77);
    for (int i = 0; i < 20000; ++i) {
        const int digitCount = 1 + int(random() % 15);
        std::string digits(1, char('1' + random() % 9));
        for (int k = 1; k < digitCount; ++k) digits += char('0' + random() % 10);
        while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
        const int decpt = int(random() % 600) - 300;

        const std::string source = "0." + digits + "e" + std::to_string(decpt);
        const Digits d = ToDigits(std::strtod(source.c_str(), nullptr));
        ASSERT_NE(d.text, nullptr);
        ASSERT_EQ(std::string(d.text, d.end), digits) << source;
        ASSERT_EQ(d.decpt, decpt) << source;
    }
}

}  // namespace

namespace {

// Six significant digits as printf's "%g" prints them, over values of every magnitude, the ties
// and near-ties at the sixth digit, the edges of the plain range and the powers of ten that
// rounding reaches: every text must be printf's, byte for byte.
TEST(NumberText, GeneralSixDigitsMatchPrintf) {
    std::vector<double> values = {0.0,       -0.0,     1.0,      -1.0,     0.1,          1e-4,    9.99995e-5,
                                  9.999949e-5, 999999.0, 999999.5, 999999.4999, 1e6,   -1e6,    123456.5,
                                  123457.5,  0.5,      2.5e-4,   1e5,      99999.95,     9.999995, 0.000123456789,
                                  5e-324,    1e300,    -1.7976931348623157e308};
    std::mt19937_64 random(49);
    std::uniform_real_distribution<double> exponent(-7.0, 8.0);
    for (int i = 0; i < 200000; ++i) {
        const double v = std::pow(10.0, exponent(random));
        values.push_back(i % 2 ? v : -v);
        // Ties at the sixth digit where the binary value allows one, and their neighbours.
        const double scale = std::pow(10.0, static_cast<int>(random() % 11) - 5);
        const double tie = (static_cast<double>(random() % 900000 + 100000) + 0.5) * scale;
        values.push_back(tie);
        values.push_back(std::nextafter(tie, 0.0));
        values.push_back(std::nextafter(tie, 1e300));
    }
    for (int i = 0; i < 100000; ++i) values.push_back(FromBits(random()));
    int mismatches = 0;
    for (const double v : values) {
        char ours[DOUBLE_GENERAL6_BUFFER_SIZE];
        const char* end = Double_FormatGeneral6(ours, v);
        ASSERT_EQ(*end, '\0');
        char theirs[64];
        std::snprintf(theirs, sizeof theirs, "%g", v);
        std::string expected = theirs;
        if (std::isnan(v)) expected = "NaN";
        if (expected != ours && ++mismatches <= 10) ADD_FAILURE() << std::hexfloat << v << ": " << ours << " vs " << expected;
    }
    EXPECT_EQ(mismatches, 0);
}

}  // namespace
