/*
 * Parses atlas text line by line into pages and regions, then hands each page to the caller's
 * callback. ReadLines decides from blank lines and colons whether a line names a page, names a
 * region or sets a property, and AtlasReader applies it to the page or region added last. A region
 * stays open until the next name or the end of the text, when FinishRegion fills in defaults,
 * checks it against its page and computes its texture coordinates. The first failure stops the
 * reading, and ReadAtlas then empties the result.
 */
#include "Files/Sprite/Skeleton/Skeleton_Atlas.h"

#include <cerrno>
#include <cstdlib>

namespace skel {

namespace {

constexpr size_t kMaxAtlasText = 16u << 20;
constexpr size_t kMaxRegions = 100000;
constexpr size_t kMaxPages = 1024;
constexpr size_t kMaxName = 1024;
// Bounds every coordinate, so sums such as x plus width stay at or below 131072 and cannot
// overflow an int.
constexpr long kMaxPixels = 65536;

// Stripping the carriage return lets text with Windows line endings read the same.
std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
    return s.substr(b, e - b);
}

struct Line {
    std::string key, value;  // key empty: a name line
    std::string text;
};

// Splits "key: a, b" entries; a line without a colon is a page or region name.
Line SplitLine(const std::string& raw) {
    Line l;
    l.text = Trim(raw);
    // The first colon splits the line, so a value may hold further colons but a page or region
    // name can hold none.
    size_t colon = l.text.find(':');
    if (colon != std::string::npos) {
        l.key = Trim(l.text.substr(0, colon));
        l.value = Trim(l.text.substr(colon + 1));
    }
    return l;
}

// Reads exactly `count` whole numbers in lo..hi: too few, too many or trailing text all fail.
// `out` may be partly written on failure, so callers parse into a local array first.
bool ParseInts(const std::string& value, int* out, int count, long lo, long hi) {
    const char* p = value.c_str();
    for (int i = 0; i < count; ++i) {
        while (*p == ' ' || *p == ',') ++p;
        char* end = nullptr;
        // strtol reports overflow through errno but does not clear it on success, so an older
        // error would otherwise count as a failure here.
        errno = 0;
        long v = std::strtol(p, &end, 10);
        if (end == p || errno != 0 || v < lo || v > hi) return false;
        out[i] = static_cast<int>(v);
        p = end;
    }
    while (*p == ' ' || *p == ',') ++p;
    return *p == '\0';
}

class AtlasReader {
public:
    AtlasReader(Atlas& out, std::string& error) : out_(out), error_(error) {}

    bool PageEntry(const Line& l) {
        AtlasPage& page = out_.pages.back();
        if (l.key == "size") {
            int wh[2];
            // At least 1, because the sizes are divisors later and a width of 0 marks a page whose
            // size has not been given.
            if (!ParseInts(l.value, wh, 2, 1, kMaxPixels)) return Fail("bad page size \"" + l.value + "\"");
            page.width = wh[0];
            page.height = wh[1];
        } else if (l.key == "pma") {
            page.pma = l.value == "true";
        }
        // format, filter and repeat are the texture's business, not the atlas's.
        return true;
    }

    bool RegionEntry(const Line& l) {
        AtlasRegion& r = out_.regions.back();
        int v[4];
        if (l.key == "bounds") {
            if (!ParseInts(l.value, v, 4, 0, kMaxPixels)) return Fail("bad bounds in region " + r.name);
            r.x = v[0], r.y = v[1], r.width = v[2], r.height = v[3];
            sizeSeen_ = true;
        } else if (l.key == "xy") {
            if (!ParseInts(l.value, v, 2, 0, kMaxPixels)) return Fail("bad xy in region " + r.name);
            r.x = v[0], r.y = v[1];
        } else if (l.key == "size") {
            if (!ParseInts(l.value, v, 2, 0, kMaxPixels)) return Fail("bad size in region " + r.name);
            r.width = v[0], r.height = v[1];
            sizeSeen_ = true;
        } else if (l.key == "offsets") {
            if (!ParseInts(l.value, v, 4, -kMaxPixels, kMaxPixels)) return Fail("bad offsets in region " + r.name);
            r.offsetX = v[0], r.offsetY = v[1], r.originalWidth = v[2], r.originalHeight = v[3];
            origSeen_ = true;
        } else if (l.key == "orig") {
            if (!ParseInts(l.value, v, 2, 0, kMaxPixels)) return Fail("bad orig in region " + r.name);
            r.originalWidth = v[0], r.originalHeight = v[1];
            origSeen_ = true;
        } else if (l.key == "offset") {
            if (!ParseInts(l.value, v, 2, -kMaxPixels, kMaxPixels)) return Fail("bad offset in region " + r.name);
            r.offsetX = v[0], r.offsetY = v[1];
        } else if (l.key == "rotate") {
            if (l.value == "true" || l.value == "90") r.degrees = 90;
            else if (l.value == "false" || l.value == "0") r.degrees = 0;
            else return Fail("unsupported rotate \"" + l.value + "\" in region " + r.name);
        } else if (l.key == "index") {
            if (!ParseInts(l.value, v, 1, -1, 1 << 30)) return Fail("bad index in region " + r.name);
            r.index = v[0];
        }
        // Unknown keys fall through to here and are ignored.
        return true;
    }

    // Fills in what a region's entries left implied, and checks it lies on its page.
    bool FinishRegion() {
        // May run twice on the same region, once when a new page starts and again at that page's
        // first region. The region's own page index and the untouched flags make the second run
        // give the same answer.
        if (out_.regions.empty()) return true;
        AtlasRegion& r = out_.regions.back();
        if (!sizeSeen_) return Fail("region " + r.name + " has no size");
        // With no original size given, nothing was stripped, so it equals the packed size.
        if (!origSeen_) r.originalWidth = r.width, r.originalHeight = r.height;
        const AtlasPage& page = out_.pages[r.page];
        // A turned region swaps its sides on the page: one shown as 30 x 50 occupies 50 x 30
        // there.
        int packedW = r.degrees == 90 ? r.height : r.width;
        int packedH = r.degrees == 90 ? r.width : r.height;
        if (r.x + packedW > page.width || r.y + packedH > page.height)
            return Fail("region " + r.name + " lies outside page " + page.name);
        // The cast avoids integer division: x = 64 on a page 256 wide gives 0.25, not 0.
        r.u = float(r.x) / page.width;
        r.v = float(r.y) / page.height;
        r.u2 = float(r.x + packedW) / page.width;
        r.v2 = float(r.y + packedH) / page.height;
        return true;
    }

    bool StartRegion(const std::string& name) {
        if (!FinishRegion()) return false;
        // The page's size has to come before its first region, since regions are checked against
        // it and divided by it.
        if (out_.pages.back().width == 0) return Fail("page " + out_.pages.back().name + " has no size");
        if (out_.regions.size() >= kMaxRegions) return Fail("too many regions");
        out_.regions.emplace_back();
        out_.regions.back().name = name;
        out_.regions.back().page = static_cast<int>(out_.pages.size() - 1);
        sizeSeen_ = origSeen_ = false;
        return true;
    }

    bool StartPage(const std::string& name) {
        if (!FinishRegion()) return false;
        if (out_.pages.size() >= kMaxPages) return Fail("too many pages");
        out_.pages.emplace_back();
        out_.pages.back().name = name;
        // Entries now describe the page until a region name follows.
        inRegion_ = false;
        return true;
    }

    // Returns false so that a caller can record the message and leave in one statement.
    bool Fail(const std::string& msg) {
        error_ = "atlas: " + msg;
        return false;
    }

    Atlas& out_;
    std::string& error_;
    bool inRegion_ = false;
    bool sizeSeen_ = false, origSeen_ = false;
};

bool ReadLines(const char* text, size_t length, AtlasReader& reader) {
    // True at the start and after each blank line: the next line must then be a page name, so a
    // blank line between regions makes the following name a page.
    bool expectPage = true;
    size_t pos = 0;
    while (pos < length) {
        size_t end = pos;
        while (end < length && text[end] != '\n') ++end;
        std::string raw(text + pos, end - pos);
        pos = end + 1;
        if (raw.find('\0') != std::string::npos) return reader.Fail("text holds a zero byte");
        Line l = SplitLine(raw);
        if (l.text.empty()) {
            expectPage = true;  // a blank line ends a page's block
            continue;
        }
        if (l.key.empty() && l.text.size() > kMaxName) return reader.Fail("name too long");
        bool ok;
        if (expectPage && l.key.empty()) {
            ok = reader.StartPage(l.text);
            expectPage = false;
        } else if (expectPage) {
            return reader.Fail("entry \"" + l.key + "\" before any page");
        } else if (l.key.empty()) {
            ok = reader.StartRegion(l.text);
            reader.inRegion_ = true;
        } else {
            ok = reader.inRegion_ ? reader.RegionEntry(l) : reader.PageEntry(l);
        }
        if (!ok) return false;
    }
    // No later name closes the last region, so it is finished here.
    return reader.FinishRegion();
}

}  // namespace

// Linear search; the first of several equal names wins. The pointer leads into `regions` and is
// good only while that vector is unchanged.
const AtlasRegion* Atlas::findRegion(const std::string& name) const {
    for (const AtlasRegion& r : regions)
        if (r.name == name) return &r;
    return nullptr;
}

bool ReadAtlas(const char* text, size_t length, const std::string& dir, Atlas& out, std::string& error,
               AtlasPageCallback onPage, void* user) {
    out = Atlas{};
    error.clear();
    AtlasReader reader(out, error);
    if (text == nullptr || length > kMaxAtlasText) {
        reader.Fail("text missing or too long");
        return false;
    }
    if (!ReadLines(text, length, reader) || out.pages.empty()) {
        // Empty or blank text passes ReadLines without an error, so it needs a message of its own.
        if (out.pages.empty() && error.empty()) reader.Fail("no pages");
        out = Atlas{};
        return false;
    }
    // Runs only after the whole text has been accepted, so no texture is asked for on behalf of a
    // refused atlas.
    if (onPage != nullptr)
        for (AtlasPage& page : out.pages) onPage(page, dir + page.name, user);
    return true;
}

}  // namespace skel
