/*
 * Feeds ini text and files to IniFile and compares what it writes back, which pins down parsing,
 * lookups, edits and the moment a file is written. Most checks go from FromText through
 * WriteToText to one exact string. WriteToText is more than a read: it lowers the changed flag
 * and, for a changed document with a file name, also writes the file, so the order of calls
 * matters. The last test needs the sandbox, which keeps the game's files and the save area apart.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>

#include "Files/IO/Base/IniFile.h"
#include "Platform/MemoryManager.h"
#include "support/FileSandbox.h"

using mbtest::FileSandbox;

namespace {

// The returned buffer belongs to the caller and must go back through MemoryManager::Free, so it is
// copied first. The call also lowers the document's changed flag.
std::string Text(IniFile& ini) {
    char* written = ini.WriteToText();
    std::string out = written;
    MemoryManager::Free(written);
    return out;
}

std::string TextOf(const std::string& input) {
    std::unique_ptr<IniFile> ini(IniFile::FromText(input.c_str()));
    return Text(*ini);
}

}  // namespace

TEST(IniFile, ParsesTheDocumentedForms) {
    struct Case {
        const char* name;
        const char* input;
        const char* output;
    };
    // Output is in one normal form: CRLF line ends, double quotes around each value, no comments.
    // Some inputs differ by little: "key=" followed by a line break drops the key, but at the very
    // end of the text it stays with an empty value. A line without = runs on into the next name,
    // so "stray" and "k=1" give one key named "stray\nk".
    const Case cases[] = {
        {"crlf, comment after a value, quoted value with #",
         "[a]\r\nx = 1 ; note\r\ny= \"two # three\" tail\r\n", "[a]\r\nx=\"1\"\r\ny=\"two # three\"\r\n"},
        {"lf and a comment line", "[a]\n; note\nk=v", "[a]\r\nk=\"v\"\r\n"},
        {"keys before the first header are ignored", "k=1\n[a]\nj=2\n", "[a]\r\nj=\"2\"\r\n"},
        {"first key of a name wins", "[a]\nk=1\nk=2\n", "[a]\r\nk=\"1\"\r\n"},
        {"a repeated header and its keys are dropped", "[a]\nk=1\n[b]\n[a]\nk=9\nz=3\n[c]\nq=4",
         "[a]\r\nk=\"1\"\r\n[b]\r\n[c]\r\nq=\"4\"\r\n"},
        {"no value on the key's line", "[a]\nkey=\nnext=3\n", "[a]\r\nnext=\"3\"\r\n"},
        {"a comment is not a value", "[a]\nkey= ; c\nn=1", "[a]\r\nn=\"1\"\r\n"},
        {"empty value at the very end", "[a]\nkey=", "[a]\r\nkey=\"\"\r\n"},
        {"header name kept whole", "[ a ]\nKey=1\nkey=2", "[ a ]\r\nKey=\"1\"\r\nkey=\"2\"\r\n"},
        {"apostrophes quote, unclosed quote runs to the line end", "[a]\nq='x;y' z\nu=\"open\nv=2",
         "[a]\r\nq=\"x;y\"\r\nu=\"open\"\r\nv=\"2\"\r\n"},
        {"trailing blanks of a plain value go, inner ones stay", "[a]\nk = a b \t\n", "[a]\r\nk=\"a b\"\r\n"},
        {"a line without = joins the next key's name", "[a]\nstray\nk=1", "[a]\r\nstray\nk=\"1\"\r\n"},
        {"an empty key name", "[a]\n=v", "[a]\r\n=\"v\"\r\n"},
        {"byte-order mark", "\xEF\xBB\xBF[a]\nk=1", "[a]\r\nk=\"1\"\r\n"},
        {"unterminated header ends the parse", "[a]\nk=1\n[b\nj=2", "[a]\r\nk=\"1\"\r\n"},
        {"no header at all", "k=1\nj=2\n", ""},
        {"empty text", "", ""},
        {"value with = inside", "[a]\nurl=http://x/?a=b\n", "[a]\r\nurl=\"http://x/?a=b\"\r\n"},
        {"# comment before the header", "# top\n[s]\n\tk\t=\t'v'\n", "[s]\r\nk=\"v\"\r\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(TextOf(c.input), c.output) << c.name;
}

TEST(IniFile, WrittenTextReadsBackTheSame) {
    const char* inputs[] = {
        "[a]\r\nx = 1 ; note\r\ny= \"two # three\" tail\r\n[b]\r\n",
        "[ spaced name ]\nk=\nv=\"\"\n[z]\nw=  tabbed\t\n",
        "[a]\nk=1\n[a]\nk=2",
    };
    for (const char* input : inputs) {
        // The first pass may drop things, such as a key without a value or a repeated section, so
        // the second pass is compared with the first one's output and not with the input.
        std::string once = TextOf(input);
        EXPECT_EQ(TextOf(once), once) << input;
    }
}

// The default is returned only when the section or key is missing. A value that is there but isn't
// a number reads as 0, even with a default of 7.
TEST(IniFile, LookupsAndConversions) {
    std::unique_ptr<IniFile> ini(IniFile::FromText("[n]\ni=-42\nbig=99999999999\nf=2.5\nh=1e300\nt=abc\n"));
    EXPECT_EQ(ini->ReadInt("n", "i", 0), -42);
    // Too large for 32 bits: the result stops at the maximum and does not wrap.
    EXPECT_EQ(ini->ReadInt("n", "big", 0), INT32_MAX);
    EXPECT_EQ(ini->ReadInt("n", "t", 7), 0);
    EXPECT_EQ(ini->ReadInt("n", "missing", 7), 7);
    EXPECT_EQ(ini->ReadInt("missing", "i", 7), 7);
    EXPECT_FLOAT_EQ(ini->ReadFloat("n", "f", 0), 2.5f);
    // 1e300 fits a double but not a float, so it becomes infinity.
    EXPECT_TRUE(std::isinf(ini->ReadFloat("n", "h", 0)));
    EXPECT_FLOAT_EQ(ini->ReadFloat("n", "x", 1.25f), 1.25f);
    EXPECT_STREQ(ini->ReadString("n", "t", "d"), "abc");
    EXPECT_STREQ(ini->ReadString("N", "t", "d"), "d");  // names are case-sensitive
    EXPECT_EQ(ini->ReadString("n", "none", nullptr), nullptr);
    EXPECT_NE(ini->FindSection("n"), nullptr);
    EXPECT_EQ(ini->FindKey("n", nullptr), nullptr);
    EXPECT_FALSE(ini->IsChanged());
}

TEST(IniFile, ChangesKeepCreationOrder) {
    std::unique_ptr<IniFile> ini(IniFile::FromText(""));
    EXPECT_TRUE(ini->WriteString("b", "z", "1"));
    EXPECT_TRUE(ini->WriteString("b", "y", "2"));
    // A null value is accepted and stored as an empty one, unlike a null section or key, which is
    // refused below.
    EXPECT_TRUE(ini->WriteString("a", "k", nullptr));
    EXPECT_TRUE(ini->WriteString("b", "z", "3"));  // replacing keeps the place
    EXPECT_EQ(Text(*ini), "[b]\r\nz=\"3\"\r\ny=\"2\"\r\n[a]\r\nk=\"\"\r\n");
    // Writing the text lowers the flag even for a document without a file, so the deletion below
    // has to raise it again.
    EXPECT_FALSE(ini->IsChanged());

    EXPECT_FALSE(ini->WriteString(nullptr, "k", "v"));
    EXPECT_FALSE(ini->WriteString("a", nullptr, "v"));
    EXPECT_TRUE(ini->DeleteKey("b", "z"));
    EXPECT_TRUE(ini->IsChanged());
    // Deleting reports whether something was there, so the second attempt gives false.
    EXPECT_FALSE(ini->DeleteKey("b", "z"));
    EXPECT_FALSE(ini->DeleteKey("nope", "z"));
    EXPECT_TRUE(ini->WriteString("b", "z", "4"));  // a new key goes last
    EXPECT_TRUE(ini->DeleteSection("a"));
    EXPECT_FALSE(ini->DeleteSection("a"));
    EXPECT_TRUE(ini->WriteString("a", "k", "5"));
    EXPECT_EQ(Text(*ini), "[b]\r\ny=\"2\"\r\nz=\"4\"\r\n[a]\r\nk=\"5\"\r\n");
}

TEST(IniFile, FilesLiveInTheSaveAreaAndFlushOnCommand) {
    FileSandbox box;
    FileSandbox::Write(box.Game() + "options.ini", "[o]\nfrom=game\n");
    {
        // The inner scope ends this document before the file is opened again, so the later reads
        // come from disk and not from its memory.
        IniFile ini("options.ini");
        EXPECT_STREQ(ini.ReadString("o", "from", ""), "game");
        ini.WriteString("o", "from", "save");
        // A change stays in memory until it is flushed.
        EXPECT_FALSE(std::filesystem::exists(box.Save() + "options.ini"));
        // The command's value must match exactly. "NOW!" still returns true, but writes no file.
        EXPECT_TRUE(ini.WriteString("SYSTEM_COMMAND", "INI_FILE_FLUSH", "NOW!"));
        EXPECT_FALSE(std::filesystem::exists(box.Save() + "options.ini"));
        EXPECT_TRUE(ini.WriteString("SYSTEM_COMMAND", "INI_FILE_FLUSH", "NOW"));
        EXPECT_EQ(FileSandbox::Read(box.Save() + "options.ini"), "[o]\r\nfrom=\"save\"\r\n");
        // The command is no data: it appears neither in the written file nor in the document
        // afterwards.
        EXPECT_EQ(ini.FindSection("SYSTEM_COMMAND"), nullptr);
        EXPECT_FALSE(ini.IsChanged());
    }
    // The save area's copy now comes first; the game's stays as it was.
    IniFile again("options.ini");
    EXPECT_STREQ(again.ReadString("o", "from", ""), "save");
    EXPECT_EQ(FileSandbox::Read(box.Game() + "options.ini"), "[o]\nfrom=game\n");

    // A missing file is an empty document, created by its first written change.
    IniFile fresh("sub\\new.ini");
    // Without a change, writing the text creates no file, as the next check shows.
    EXPECT_EQ(Text(fresh), "");
    EXPECT_FALSE(std::filesystem::exists(box.Save() + "sub/new.ini"));
    fresh.WriteString("s", "k", "v");
    // Only the side effect is wanted here: the changed document goes to its file, with the
    // backslash of the name taken as a directory separator. The text still has to be freed.
    MemoryManager::Free(fresh.WriteToText());
    EXPECT_EQ(FileSandbox::Read(box.Save() + "sub/new.ini"), "[s]\r\nk=\"v\"\r\n");

    // A document made from text is never written anywhere.
    std::unique_ptr<IniFile> text(IniFile::FromText("[t]\nk=1"));
    text->WriteString("t", "k", "2");
    EXPECT_EQ(text->GetFileName(), nullptr);
    MemoryManager::Free(text->WriteToText());
    EXPECT_FALSE(text->IsChanged());
}
