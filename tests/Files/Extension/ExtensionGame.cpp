/*
 * Turns package descriptions into the EXTN chunk of a game's data, and runs games with that chunk
 * and the core test library beside them. RunWithCore gives the game a callback to
 * AddExtensionChunk, which hands the writer an ExtnChunk that registers its texts, states its size
 * and writes its bytes. The chunk is a tree of offset tables pointing to records further on, so
 * one cursor moving forward lays it all out. Size and Emit walk that tree separately and must
 * agree to the byte.
 */
#include "ExtensionGame.h"

#include <cstring>
#include <memory>

#include "support/FileSandbox.h"
#include "support/GameDataWriter.h"
#include "support/ScriptGame.h"

namespace mbtest {

namespace {

// Overwrites four bytes in place, in the machine's own byte order. The image does not grow here,
// so it must already reach at + 4.
void Put(std::vector<uint8_t>& img, size_t at, uint32_t v) { std::memcpy(img.data() + at, &v, 4); }
uint32_t U(size_t n) { return static_cast<uint32_t>(n); }

// The count written may differ from the number of types that follow it, so a test can describe a
// record whose two parts disagree. Zero is a real count; only a negative value falls back to
// args.size().
int32_t ArgumentCount(const ExtFunctionSpec& f) {
    return f.argumentCount >= 0 ? f.argumentCount : static_cast<int32_t>(f.args.size());
}

class ExtnChunk : public ChunkBuilder {
public:
    // Option values are encoded once, here, so that Prepare interns the very text Emit later looks
    // up. The chunk works on its own copy, so the caller's specs keep their plain text.
    explicit ExtnChunk(std::vector<ExtPackageSpec> packages) : ChunkBuilder("EXTN"), m_packages(std::move(packages)) {
        for (ExtPackageSpec& p : m_packages)
            for (ExtOptionSpec& o : p.options) o.value = Base64(o.value);
    }
    // Emit asks for the offset of these texts, so a text field added to a record there must be
    // interned here as well.
    void Prepare(GameDataWriter& w) override {
        for (const ExtPackageSpec& p : m_packages) {
            for (const std::string* t : {&p.name, &p.version, &p.tag}) Intern(w, *t);
            for (const ExtFileSpec& f : p.files) {
                for (const std::string* t : {&f.fileName, &f.init, &f.final}) Intern(w, *t);
                for (const ExtFunctionSpec& fn : f.functions) {
                    Intern(w, fn.name);
                    Intern(w, fn.external);
                }
            }
            for (const ExtOptionSpec& o : p.options) {
                Intern(w, o.name);
                Intern(w, o.value);
            }
        }
    }
    // One present package with one file, one function of two arguments and no options takes 8
    // bytes of package list, 36 of package record and its two lists, 24 of file record and 32 of
    // function record: 100 in all.
    uint32_t Size(const GameDataWriter&) const override {
        uint32_t size = 4 + 4 * U(m_packages.size());
        for (const ExtPackageSpec& p : m_packages) {
            if (!p.present) continue;
            size += 24 + 4 + 4 * U(p.files.size()) + 4 + 4 * U(p.options.size()) + 12 * U(p.options.size());
            for (const ExtFileSpec& f : p.files) {
                size += 20 + 4 * U(f.functions.size());
                for (const ExtFunctionSpec& fn : f.functions) size += 24 + 4 * U(fn.args.size());
            }
        }
        return size;
    }
    // Offsets stored in the chunk are positions in the whole image, not relative to the chunk,
    // because e starts from at.
    void Emit(GameDataWriter& w, std::vector<uint8_t>& img, uint32_t at) override {
        Put(img, at, U(m_packages.size()));
        uint32_t e = at + 4 + 4 * U(m_packages.size());
        for (size_t i = 0; i < m_packages.size(); ++i) {
            const ExtPackageSpec& p = m_packages[i];
            // An absent package keeps its slot in the list with offset 0 and takes no further
            // room, which is why Size skips it too.
            Put(img, at + 4 + 4 * i, p.present ? e : 0);
            if (!p.present) continue;
            const uint32_t record = e;
            e += 24;
            Put(img, record, w.TextOffsetOrZero(p.tag));
            Put(img, record + 4, w.TextOffsetOrZero(p.name));
            Put(img, record + 8, w.TextOffsetOrZero(p.version));
            Put(img, record + 12, 0);
            // The file list, then each file record with its functions.
            Put(img, record + 16, e);
            const uint32_t fileList = e;
            Put(img, fileList, U(p.files.size()));
            e += 4 + 4 * U(p.files.size());
            for (size_t f = 0; f < p.files.size(); ++f) {
                const ExtFileSpec& file = p.files[f];
                Put(img, fileList + 4 + 4 * f, e);
                const uint32_t fr = e;
                Put(img, fr, w.TextOffsetOrZero(file.fileName));
                Put(img, fr + 4, w.TextOffsetOrZero(file.final));
                Put(img, fr + 8, w.TextOffsetOrZero(file.init));
                Put(img, fr + 12, static_cast<uint32_t>(file.kind));
                // A file's function offsets follow directly after this count inside the file
                // record, while files and options have lists of their own reached through the
                // package record.
                Put(img, fr + 16, U(file.functions.size()));
                e += 20 + 4 * U(file.functions.size());
                for (size_t k = 0; k < file.functions.size(); ++k) {
                    const ExtFunctionSpec& fn = file.functions[k];
                    Put(img, fr + 20 + 4 * k, e);
                    Put(img, e, w.TextOffsetOrZero(fn.name));
                    Put(img, e + 4, static_cast<uint32_t>(fn.id));
                    Put(img, e + 8, static_cast<uint32_t>(fn.callKind));
                    Put(img, e + 12, static_cast<uint32_t>(fn.returnType));
                    Put(img, e + 16, w.TextOffsetOrZero(fn.external));
                    Put(img, e + 20, static_cast<uint32_t>(ArgumentCount(fn)));
                    // The room taken follows the types really listed, not ArgumentCount, so a
                    // deliberately wrong count does not shift the records behind it.
                    for (size_t a = 0; a < fn.args.size(); ++a) Put(img, e + 24 + 4 * a, static_cast<uint32_t>(fn.args[a]));
                    e += 24 + 4 * U(fn.args.size());
                }
            }
            Put(img, record + 20, e);
            const uint32_t optionList = e;
            Put(img, optionList, U(p.options.size()));
            e += 4 + 4 * U(p.options.size());
            for (size_t o = 0; o < p.options.size(); ++o) {
                const ExtOptionSpec& option = p.options[o];
                Put(img, optionList + 4 + 4 * o, e);
                Put(img, e, w.TextOffsetOrZero(option.name));
                Put(img, e + 4, w.TextOffsetOrZero(option.value));
                Put(img, e + 8, static_cast<uint32_t>(option.type));
                e += 12;
            }
        }
    }

private:
    // Empty text is left out of the string table, so that an absent name such as init or final can
    // be written as offset 0.
    static void Intern(GameDataWriter& w, const std::string& text) {
        if (!text.empty()) w.Intern(text);
    }
    std::vector<ExtPackageSpec> m_packages;
};

}  // namespace

void AddExtensionChunk(GameDataWriter& writer, const std::vector<ExtPackageSpec>& packages) {
    writer.AddChunk(std::make_unique<ExtnChunk>(packages));
}

std::string Base64(const std::string& text) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Written as i + 2 < size because size() - 2 would wrap round for texts shorter than two
    // bytes. The casts to uint8_t keep bytes above 127 from being sign-extended into their
    // neighbours' bits.
    for (; i + 2 < text.size(); i += 3) {
        const uint32_t v = static_cast<uint8_t>(text[i]) << 16 | static_cast<uint8_t>(text[i + 1]) << 8 |
                           static_cast<uint8_t>(text[i + 2]);
        for (int k = 3; k >= 0; --k) out += kAlphabet[(v >> (6 * k)) & 63];
    }
    // One or two bytes are left over: "a" becomes "YQ==" and "ab" becomes "YWI=". Empty text and
    // lengths divisible by three skip this.
    if (i < text.size()) {
        uint32_t v = static_cast<uint8_t>(text[i]) << 16;
        if (i + 1 < text.size()) v |= static_cast<uint8_t>(text[i + 1]) << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < text.size() ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

ExtPackageSpec CorePackage(std::vector<ExtFunctionSpec> functions, const std::string& fileName) {
    ExtPackageSpec p;
    p.name = "Core";
    ExtFileSpec file{.fileName = fileName};
    file.functions = std::move(functions);
    p.files.push_back(file);
    return p;
}

// The callback captures the packages by value, so it stays valid on later runs of the same game.
// It replaces any extraChunks set before, so a repeated call does not add a second chunk.
GameRunResult RunWithCore(ScriptGame& game, const std::vector<ExtPackageSpec>& packages, GameRunOptions options) {
    game.extraChunks = [packages](GameDataWriter& w) { AddExtensionChunk(w, packages); };
    // The library is stored under this name whatever file names the packages give.
    options.File("libxqcore.so", TestLibrary("libxqcore.so"));
    return game.Run(options);
}

std::string TestLibraryPath(const std::string& fileName) { return std::string(MB_EXTENSION_LIB_DIR) + "/" + fileName; }

std::string TestLibrary(const std::string& fileName) { return FileSandbox::Read(TestLibraryPath(fileName)); }

}  // namespace mbtest
