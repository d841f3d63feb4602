/*
 * Turns UTF-8 text into lines that are zero-terminated runs inside one shared buffer of code
 * points, so a line needs just its start index. Text_Layout works in integer advances, writes a 0
 * where each line ends and records starts alone. Text_LayoutFrame also measures the lines and
 * stacks them downwards through FrameState; it aligns them last, once the total height and the
 * widest line are known.
 */
#include "Files/Graphics/Graphics_Text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "Files/Base/Console.h"
#include "Files/Base/UTF8.h"
#include "Files/Code/Interpreter/VM_CallStack.h"
#include "Platform/MemoryManager.h"

namespace {

constexpr uint32_t CR = 13, LF = 10, SPACE = 32;

bool IsBreak(uint32_t c) { return c == CR || c == LF; }

// Decodes into the buffer (n code points and a final 0); never reads past the terminator.
void Decode(const char* utf8, std::vector<uint32_t>* out) {
    out->clear();
    for (const char* p = utf8; *p;) {
        int length = 1;
        out->push_back(UTF8_DecodeLen(p, &length));
        p += length;
    }
    out->push_back(0);
}

// Length of a hard break at i (CR LF and LF CR are one break).
uint32_t BreakLength(const std::vector<uint32_t>& b, uint32_t i) {
    // b[i + 1] exists even for the last code point because Decode adds a final 0. CR CR counts as
    // two breaks.
    return (b[i] == CR && b[i + 1] == LF) || (b[i] == LF && b[i + 1] == CR) ? 2 : 1;
}

}  // namespace

void TextLineList::Clear() {
    lines.clear();
    buffer.clear();
}

void TextLineList::AddLine(uint32_t start, float x, float y, float width, float gap, int32_t words) {
    lines.push_back(TextLine{start, x, y, gap, width, false, words});
}

// The terminator counts as well, so scans for a break space stop at the end of the text. The
// no-break spaces U+00A0, U+2007 and U+202F are left out.
bool Text_IsBreakSpace(uint32_t c) {
    if (c == 0 || (c >= 9 && c <= 13) || c == 32 || c == 0x85 || c == 0x1680 || c == 0x180E) return true;
    if ((c >= 0x2000 && c <= 0x2006) || (c >= 0x2008 && c <= 0x200D)) return true;
    return c == 0x2028 || c == 0x2029 || c == 0x205F || c == 0x3000;
}

int32_t Text_RunLength(const uint32_t* run) {
    int32_t n = 0;
    while (run && run[n]) ++n;
    return n;
}

void Text_Layout(TextFont& font, const char* utf8, int32_t wrapWidth, TextLineList* list) {
    list->Clear();
    if (!utf8) return;
    Decode(utf8, &list->buffer);
    std::vector<uint32_t>& b = list->buffer;
    const uint32_t n = static_cast<uint32_t>(b.size() - 1);
    const int32_t wrap = wrapWidth < 0 ? 10000000 : wrapWidth;
    uint32_t pos = 0;
    while (pos < n) {
        const uint32_t start = pos;
        uint32_t p = start;
        int32_t sum = 0;
        while (p < n && !IsBreak(b[p])) {
            sum += font.GetGlyphShift(b[p]);
            ++p;
            if (sum >= wrap) break;
        }
        // The loop stops on reaching the width, so just the last glyph can overshoot and one step
        // back is enough. With glyphs of 10, a width of 25 stops at 30 and keeps two; a width of
        // 20 stops at 20 and keeps both.
        if (sum > wrap) --p;
        // Tested before p == start, so an empty line between two breaks is added and not taken for
        // text that cannot fit.
        if (p < n && IsBreak(b[p])) {
            const uint32_t skip = BreakLength(b, p);
            b[p] = 0;
            list->AddLine(start, 0, 0, 0, 0, 0);
            pos = p + skip;
            continue;
        }
        // Not even one glyph fits: the rest of the text is dropped, while lines already added stay
        // in the list.
        if (p == start) {
            char* stack = VM_GetCallStackText();
            MainLogConsole.Output("string \"%s\" with width %d - unable to fit\ncallstack - %s\n", utf8, wrap,
                                  stack ? stack : "");
            MemoryManager::Free(stack);
            return;
        }
        // The cut fell inside a word, so go back to the last space: in "ab cd" with room for four
        // glyphs, p moves from 4 to 2 and the next line starts at 3. Without such a space the word
        // stays whole and overflows up to the next break space. A space at the very start does not
        // count, as cutting there would leave an empty line.
        if (p < n && !Text_IsBreakSpace(b[p])) {
            uint32_t space = p;
            while (space > start + 1 && b[space - 1] != SPACE) --space;
            if (space > start + 1 && b[space - 1] == SPACE) {
                p = space - 1;
            } else {
                while (p < n && !Text_IsBreakSpace(b[p])) ++p;
            }
        }
        uint32_t skip = 1;
        if (p < n && IsBreak(b[p])) skip = BreakLength(b, p);
        // The 0 goes before trailing spaces, while pos is taken from p and so still moves past
        // them.
        uint32_t end = p;
        while (end > start && Text_IsBreakSpace(b[end - 1])) --end;
        b[end] = 0;
        list->AddLine(start, 0, 0, 0, 0, 0);
        pos = p < n ? p + skip : n;
    }
}

// ---- Frame layout ----

namespace {

// Float width of at most count code points of a run.
float RunWidth(TextFont& font, const uint32_t* run, int32_t count, float spacing) {
    if (!run || count <= 0) return 0;
    float w = 0;
    for (int32_t i = 0; i < count && run[i]; ++i) {
        w += static_cast<float>(font.GetGlyphShift(run[i])) * font.scaleX;
        if (run[i + 1]) w += spacing;
    }
    return w;
}

struct FrameState {
    TextLineList* list;
    TextFont* font;
    float lineStep, lineSpacing, charSpacing;
    float y = 0, maxWidth = 0;

    void Add(uint32_t start, float width, int32_t words) {
        list->AddLine(start, 0, y, width, 0, words);
        maxWidth = std::max(maxWidth, width);
        y += lineStep + lineSpacing;
    }
};

// One paragraph (a zero-terminated run at `start`) with word wrap. Returns whether it added a line.
bool WrapParagraph(FrameState& s, uint32_t start, float frameWidth, float spaceShift) {
    std::vector<uint32_t>& b = s.list->buffer;
    uint32_t p = start;
    while (b[p] == SPACE) ++p;
    // A paragraph of spaces alone adds nothing; the caller then leaves the height of a blank line.
    if (b[p] == 0) return false;
    const size_t before = s.list->lines.size();
    uint32_t lineStart = p, lastWordEnd = p;
    float lineWidth = 0;
    int32_t words = 0;
    while (b[p] != 0) {
        const uint32_t wordStart = p;
        float wordWidth = 0;
        while (b[p] != 0 && b[p] != SPACE) {
            wordWidth += static_cast<float>(s.font->GetGlyphShift(b[p])) * s.font->scaleX;
            if (b[p + 1] != 0) wordWidth += s.charSpacing;
            ++p;
        }
        const uint32_t wordEnd = p;
        if (lineWidth + wordWidth <= frameWidth) {
            if (words > 0) lineWidth += spaceShift + s.charSpacing;
            lineWidth += wordWidth;
            ++words;
        } else if (words == 0) {
            // A word wider than the frame gets a line of its own, uncut. Whether more follows must
            // be read before the 0 overwrites the separator, and p has to step over that 0 or the
            // outer loop would end there.
            const bool more = b[wordEnd] != 0;
            b[wordEnd] = 0;
            s.Add(lineStart, wordWidth, 1);
            if (!more) {
                lineStart = wordEnd;
                break;
            }
            p = wordEnd + 1;
            while (b[p] == SPACE) ++p;
            lineStart = p;
            lastWordEnd = p;
            continue;
        } else {
            // The space behind the previous word becomes the terminator, and the word that did not
            // fit opens the next line.
            b[lastWordEnd] = 0;
            s.Add(lineStart, lineWidth, words);
            lineStart = wordStart;
            lineWidth = wordWidth;
            words = 1;
        }
        lastWordEnd = wordEnd;
        if (b[p] == SPACE) {
            // A run of spaces after a word counts as one.
            uint32_t q = p + 1;
            while (b[q] == SPACE) ++q;
            // Erasing shifts just the code points behind p, so the start indices of lines already
            // added stay right.
            if (q > p + 1) b.erase(b.begin() + p + 1, b.begin() + q);
            ++p;
        }
    }
    if (words > 0 && b[lineStart] != 0) {
        const int32_t length = Text_RunLength(b.data() + lineStart);
        s.list->AddLine(lineStart, 0, s.y, RunWidth(*s.font, b.data() + lineStart, length, s.charSpacing), 0, words);
        s.maxWidth = std::max(s.maxWidth, s.list->lines.back().width);
        s.y += s.lineStep + s.lineSpacing;
    }
    return s.list->lines.size() > before;
}

}  // namespace

void Text_LayoutFrame(TextFont& font, const char* utf8, TextLineList* list, int32_t frameWidth, int32_t frameHeight,
                      int32_t alignment, bool wrap, float charSpacing, float lineSpacing, float paragraphSpacing,
                      float* outWidth, float* outHeight) {
    // Null text leaves the list and both outputs as they were, unlike Text_Layout, which clears
    // the list first.
    if (!utf8) return;
    list->Clear();
    std::vector<uint32_t> decoded;
    Decode(utf8, &decoded);
    // Paragraphs become zero-terminated runs one after another (a CR LF or LF CR pair is one end).
    std::vector<uint32_t>& b = list->buffer;
    uint32_t paragraphs = 1;
    for (size_t i = 0; i + 1 < decoded.size(); ++i) {
        if (!IsBreak(decoded[i])) {
            b.push_back(decoded[i]);
            continue;
        }
        if (IsBreak(decoded[i + 1]) && decoded[i + 1] != decoded[i]) ++i;
        b.push_back(0);
        // A break at the very end opens no further paragraph: "a" LF gives one, "a" LF LF "b"
        // gives three with an empty one between.
        if (i + 2 < decoded.size()) ++paragraphs;
    }
    b.push_back(0);
    const float spaceShift = font.GetSpaceShift();
    FrameState s{list, &font, static_cast<float>(font.lineHeight), lineSpacing, charSpacing};
    uint32_t start = 0;
    for (uint32_t k = 0; k < paragraphs; ++k) {
        if (!wrap) {
            s.Add(start, static_cast<float>(font.GetLineWidth(b.data() + start, charSpacing)), 0);
            if (k + 1 == paragraphs) {
                list->lines.back().paragraphEnd = true;
                s.y += paragraphSpacing;
            }
        } else if (WrapParagraph(s, start, static_cast<float>(frameWidth), spaceShift)) {
            list->lines.back().paragraphEnd = true;
            s.y += paragraphSpacing;
        } else {
            s.y += s.lineStep + lineSpacing + paragraphSpacing;
        }
        start += static_cast<uint32_t>(Text_RunLength(b.data() + start)) + 1;
    }
    // Takes off the spacing added behind the last line: one wrapped paragraph of two lines, height
    // 20, line spacing 4 and paragraph spacing 10, leaves y at 58 and a total of 44.
    const float total = s.y - lineSpacing - paragraphSpacing;
    const int32_t valign = (alignment >> 8) & 0xFF, halign = alignment & 0xFF;
    if (wrap && valign != 0) {
        const float d = valign == 1 ? (static_cast<float>(frameHeight) - total) * 0.5f : static_cast<float>(frameHeight) - total;
        if (d != 0)
            for (TextLine& l : list->lines) l.y += d;
    }
    // Unwrapped text aligns within its widest line: centred, lines of 80 and 50 get x 0 and 15.
    const float reference = wrap ? static_cast<float>(frameWidth) : s.maxWidth;
    // Justifying spreads the leftover width over the spaces between words: 12 left with 4 words
    // gives a gap of 4. The last line of a paragraph keeps its natural width, and the word test
    // avoids dividing by 0.
    for (TextLine& l : list->lines) {
        if (halign == 1) l.x = (reference - l.width) * 0.5f;
        else if (halign == 2) l.x = reference - l.width;
        else if (halign == 3 && !l.paragraphEnd && l.words > 1) l.gap = (reference - l.width) / static_cast<float>(l.words - 1);
    }
    if (outWidth) *outWidth = s.maxWidth;
    if (outHeight) *outHeight = total;
}
