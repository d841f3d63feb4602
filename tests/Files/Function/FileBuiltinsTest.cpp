// The text, binary, file-system and ini built-ins as game code calls them: exact bytes on disk,
// the handle tables, and names that try to leave the game's folders.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "BuiltinCall.h"
#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Function/Function_File.h"
#include "support/FileSandbox.h"

namespace fs = std::filesystem;
using mbtest::CallBuiltin;
using mbtest::FileSandbox;
using mbtest::Real;
using mbtest::String;

namespace {

// Fixture for the built-in tests. Google Test builds a new fixture object per test, so a test
// begins with its own folders and works only through built-in calls and direct reads of the disk.
class FileBuiltins : public testing::Test {
protected:
    void SetUp() override {
        // Registrations are dropped before and after a test, so none of them depends on functions
        // another test registered.
        Function_Free();
        Function_File_Register();
    }
    void TearDown() override {
        // Several tests end with a handle still open. Closing them here frees slot 1, which the
        // next test expects to get from its first open.
        FileSlots_CloseAll();
        Function_Free();
    }
    // The result of a call as text ("real 1", "string abc").
    static std::string Call(const char* name, std::vector<RValue> args = {}) {
        // Only the text of the result is passed on and the error flag is dropped; a test that
        // expects a call to fail uses Fails instead.
        return CallBuiltin(name, std::move(args)).text;
    }
    // Looks at the error flag alone. A built-in that reports trouble by returning -1 or 0 does not
    // count as failing here.
    static bool Fails(const char* name, std::vector<RValue> args = {}) { return CallBuiltin(name, std::move(args)).error; }

    // As a member it is built before SetUp and destroyed after TearDown, so files written out by
    // FileSlots_CloseAll still have their folders.
    FileSandbox box;
};

TEST_F(FileBuiltins, TextFilesWriteCrLfAndNumbersAndReadThemBack) {
    EXPECT_EQ(Call("file_text_open_write", {String("notes\\a.txt")}), "real 1");
    // The lone \n becomes \r\n on disk, while the \r\n already in the string is not turned into
    // \r\r\n.
    Call("file_text_write_string", {Real(1), String("one\nalready\r\nx")});
    Call("file_text_writeln", {Real(1)});
    Call("file_text_write_real", {Real(1), Real(0.5)});
    // Numbers are written with six significant digits and a space after them, so 1234567 becomes
    // "1.23457e+06 ". The lost digits are gone from the file, which is why it reads back as
    // 1234570 below.
    Call("file_text_write_real", {Real(1), Real(1234567)});
    EXPECT_EQ(Call("file_text_close", {Real(1)}), "real 1");
    EXPECT_EQ(FileSandbox::Read(box.Save() + "notes/a.txt"), "one\r\nalready\r\nx\r\n0.5 1.23457e+06 ");

    // The name differs in case from the file on disk and still finds it.
    EXPECT_EQ(Call("file_text_open_read", {String("NOTES/A.TXT")}), "real 1");
    EXPECT_EQ(Call("file_text_read_string", {Real(1)}), "string one");
    // Reading a string stops in front of the line break. The position is then at the end of the
    // line, and the next readln returns just the \r\n.
    EXPECT_EQ(Call("file_text_eoln", {Real(1)}), "real 1");
    EXPECT_EQ(Call("file_text_readln", {Real(1)}), "string \r\n");
    EXPECT_EQ(Call("file_text_readln", {Real(1)}), "string already\r\n");
    EXPECT_EQ(Call("file_text_readln", {Real(1)}), "string x\r\n");
    EXPECT_EQ(Call("file_text_read_real", {Real(1)}), "real 0.5");
    EXPECT_EQ(Call("file_text_read_real", {Real(1)}), "real 1234570");
    EXPECT_EQ(Call("file_text_eof", {Real(1)}), "real 0");  // the trailing space is still there
    // Reading a number skips the blank, finds no digits and gives 0. The blank is used up by this,
    // so the end of the file is reached.
    EXPECT_EQ(Call("file_text_read_real", {Real(1)}), "real 0");
    EXPECT_EQ(Call("file_text_eof", {Real(1)}), "real 1");
    EXPECT_EQ(Call("file_text_close", {Real(1)}), "real 0");  // read-only: nothing written
}

// Runs short files through fixed series of reads, where what one call leaves unread decides the
// result of the next.
TEST_F(FileBuiltins, TextReadingEdges) {
    struct Case {
        std::string content;
        // In "12 x" a string read straight after the number gives " x". A second number read gives
        // 0 but uses up the blank, so the string is then "x". Leading UTF-8 mark bytes are
        // skipped, and the lone 0xFF, which is not valid UTF-8, is dropped, making "ab" of
        // "a\xFFb".
        std::vector<std::pair<const char*, std::string>> calls;  // built-in, expected result
    } cases[] = {
        {"abc", {{"file_text_read_string", "string abc"}, {"file_text_eof", "real 1"},
                 {"file_text_read_string", "string "}, {"file_text_eof", "real 1"}}},
        {"12 x", {{"file_text_read_real", "real 12"}, {"file_text_read_string", "string  x"}}},
        {"12 x", {{"file_text_read_real", "real 12"}, {"file_text_read_real", "real 0"},
                  {"file_text_read_string", "string x"}}},
        {"\xEF\xBB\xBF" "A", {{"file_text_read_string", "string A"}}},
        {"a\xFF" "b\r\nc", {{"file_text_read_string", "string ab"}, {"file_text_readln", "string \r\n"},
                           {"file_text_readln", "string c"}, {"file_text_readln", "string "}}},
        {"", {{"file_text_eof", "real 1"}, {"file_text_eoln", "real 1"}, {"file_text_readln", "string "}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        FileSandbox::Write(box.Game() + "in.txt", c.content);
        // The series assumes handle 1, so a failed open stops the test rather than producing a row
        // of misleading mismatches.
        ASSERT_EQ(Call("file_text_open_read", {String("in.txt")}), "real 1");
        for (const auto& [name, expected] : c.calls) EXPECT_EQ(Call(name, {Real(1)}), expected) << name;
        // Frees slot 1 for the next case, which reuses the same file name and handle number.
        Call("file_text_close", {Real(1)});
    }
    // Text opened from a string keeps its own line breaks: readln gives back "\n" and not "\r\n".
    ASSERT_EQ(Call("file_text_open_from_string", {String("a\nb")}), "real 1");
    EXPECT_EQ(Call("file_text_read_string", {Real(1)}), "string a");
    EXPECT_EQ(Call("file_text_readln", {Real(1)}), "string \n");
    EXPECT_EQ(Call("file_text_read_string", {Real(1)}), "string b");
    // An argument that is not a string yields -1 in place of a handle.
    EXPECT_EQ(Call("file_text_open_from_string", {Real(3)}), "real -1");
}

TEST_F(FileBuiltins, AppendCopiesTheGamesFileIntoTheSaveAreaFirst) {
    FileSandbox::Write(box.Game() + "log.txt", "shipped\r\n");
    // The file exists only in the game's folder, yet appending must keep its old text. The result
    // in the save area is therefore the shipped line followed by "added".
    ASSERT_EQ(Call("file_text_open_append", {String("log.txt")}), "real 1");
    Call("file_text_write_string", {Real(1), String("added")});
    EXPECT_EQ(Call("file_text_close", {Real(1)}), "real 1");
    EXPECT_EQ(FileSandbox::Read(box.Save() + "log.txt"), "shipped\r\nadded");
    // The game's own copy must stay as it was shipped.
    EXPECT_EQ(FileSandbox::Read(box.Game() + "log.txt"), "shipped\r\n");
}

TEST_F(FileBuiltins, BinaryModesKeepTruncateOrCreate) {
    FileSandbox::Write(box.Save() + "ten.bin", "0123456789");
    // Mode 0 reads, 1 writes and starts from an empty file, and 2 does both and keeps the
    // contents.
    ASSERT_EQ(Call("file_bin_open", {String("ten.bin"), Real(2)}), "real 1");
    EXPECT_EQ(Call("file_bin_size", {Real(1)}), "real 10");
    // The byte is '0', code 48. Reading it moves the position to 1, so the seek back to 0 is
    // needed for the write to replace the first byte.
    EXPECT_EQ(Call("file_bin_read_byte", {Real(1)}), "real 48");
    Call("file_bin_seek", {Real(1), Real(0)});
    // 0x141 & 0xFF is 0x41, the letter 'A'.
    Call("file_bin_write_byte", {Real(1), Real(0x141)});  // the low 8 bits
    EXPECT_EQ(Call("file_bin_position", {Real(1)}), "real 1");
    EXPECT_EQ(Call("file_bin_close", {Real(1)}), "real 1");
    EXPECT_EQ(FileSandbox::Read(box.Save() + "ten.bin"), "A123456789");

    // Past the end: the gap reads as zero bytes.
    ASSERT_EQ(Call("file_bin_open", {String("ten.bin"), Real(2)}), "real 1");
    // The file has 10 bytes, at positions 0 to 9. Writing at 12 leaves positions 10 and 11 as the
    // gap and makes the size 13.
    Call("file_bin_seek", {Real(1), Real(12)});
    Call("file_bin_write_byte", {Real(1), Real(66)});
    Call("file_bin_close", {Real(1)});
    // The length is given because a string built from the literal alone would end at the first
    // zero byte.
    EXPECT_EQ(FileSandbox::Read(box.Save() + "ten.bin"), std::string("A123456789\0\0B", 13));

    // Opening in mode 1 is enough to empty the file: nothing is written before the close, and the
    // file is then 0 bytes long.
    ASSERT_EQ(Call("file_bin_open", {String("ten.bin"), Real(1)}), "real 1");
    EXPECT_TRUE(Fails("file_bin_read_byte", {Real(1)}));  // write-only
    EXPECT_EQ(Call("file_bin_close", {Real(1)}), "real 1");
    EXPECT_EQ(FileSandbox::Read(box.Save() + "ten.bin"), "");

    // Reading needs an existing file and gives -1 without one. Mode 1 creates the file, along with
    // the folder "sub" in its name.
    EXPECT_EQ(Call("file_bin_open", {String("missing.bin"), Real(0)}), "real -1");
    ASSERT_EQ(Call("file_bin_open", {String("sub/new.bin"), Real(1)}), "real 1");
    Call("file_bin_write_byte", {Real(1), Real(7)});
    // Rewriting discards the 7 and also returns the position to 0. Had the position stayed at 1,
    // the file would hold a gap byte before the 8.
    Call("file_bin_rewrite", {Real(1)});
    Call("file_bin_write_byte", {Real(1), Real(8)});
    Call("file_bin_close", {Real(1)});
    EXPECT_EQ(FileSandbox::Read(box.Save() + "sub/new.bin"), "\x08");

    FileSandbox::Write(box.Game() + "shipped.bin", "z");
    ASSERT_EQ(Call("file_bin_open", {String("shipped.bin"), Real(0)}), "real 1");
    // 'z' has code 122. It is the only byte, so the next read is past the end and raises an error
    // instead of returning a value.
    EXPECT_EQ(Call("file_bin_read_byte", {Real(1)}), "real 122");
    EXPECT_TRUE(Fails("file_bin_read_byte", {Real(1)}));  // at the end
    Call("file_bin_close", {Real(1)});
}

TEST_F(FileBuiltins, HandlesAreCheckedAndLimitedToThirtyOne) {
    // 0 and 32 are the nearest numbers outside the valid handles 1 to 31, and are errors for text
    // and binary calls alike.
    for (const char* name : {"file_bin_close", "file_bin_size", "file_bin_rewrite", "file_text_close",
                             "file_text_read_string", "file_text_write_string"}) {
        EXPECT_TRUE(Fails(name, {Real(0)})) << name;
        EXPECT_TRUE(Fails(name, {Real(32)})) << name;
    }
    EXPECT_FALSE(Fails("file_text_close", {Real(5)}));  // in range but free: 0, no error
    // Fills the table from empty, which shows that handles are given out in rising order from 1.
    for (int i = 1; i <= FILE_SLOT_COUNT; ++i)
        EXPECT_EQ(Call("file_text_open_from_string", {String("x")}), "real " + std::to_string(i));
    // A full table is an error, unlike a file that cannot be opened, which gives -1.
    EXPECT_TRUE(Fails("file_text_open_from_string", {String("x")}));
    // With 7 as the only free slot, the next open must reuse that number, even though it opens a
    // file and not a string.
    Call("file_text_close", {Real(7)});
    EXPECT_EQ(Call("file_text_open_write", {String("w.txt")}), "real 7");
    EXPECT_TRUE(Fails("file_text_read_string", {Real(7)}));  // open for writing, not reading
    // Slot 8 still holds a text opened from a string, which can be read but not written.
    EXPECT_TRUE(Fails("file_text_write_string", {Real(8), String("x")}));

    // All text slots are still taken here, yet binary handles start at 1 again: the two kinds have
    // separate tables.
    for (int i = 1; i <= FILE_SLOT_COUNT; ++i)
        EXPECT_EQ(Call("file_bin_open", {String(("b" + std::to_string(i)).c_str()), Real(1)}), "real " + std::to_string(i));
    EXPECT_TRUE(Fails("file_bin_open", {String("one.more"), Real(1)}));
}

TEST_F(FileBuiltins, OpenFilesAreWrittenWhenTheGameEnds) {
    // The text file and the binary file both get handle 1, since they sit in different tables.
    Call("file_text_open_write", {String("t.txt")});
    Call("file_text_write_string", {Real(1), String("kept")});
    Call("file_bin_open", {String("b.bin"), Real(1)});
    Call("file_bin_write_byte", {Real(1), Real(1)});
    Call("ini_open", {String("s.ini")});
    Call("ini_write_string", {String("a"), String("k"), String("v")});
    // No close call was made for the two files or the ini document, so whatever reaches the disk
    // is written by this call. TearDown calls it once more, so it must also cope with nothing
    // being open.
    FileSlots_CloseAll();
    EXPECT_EQ(FileSandbox::Read(box.Save() + "t.txt"), "kept");
    EXPECT_EQ(FileSandbox::Read(box.Save() + "b.bin"), "\x01");
    EXPECT_EQ(FileSandbox::Read(box.Save() + "s.ini"), "[a]\r\nk=\"v\"\r\n");
}

TEST_F(FileBuiltins, SearchesTestsAndChangesInTheSaveArea) {
    FileSandbox::Write(box.Save() + "save.dat", "s");
    FileSandbox::Write(box.Save() + ".hidden.dat", "h");
    FileSandbox::Write(box.Game() + "data.DAT", "d");
    // The same name in both folders with different contents: searches must list it once, and the
    // save area's copy is the one that counts.
    FileSandbox::Write(box.Game() + "save.dat", "shadowed");
    fs::create_directories(box.Save() + "dir.dat");

    // With mask 0 the hidden file is still listed, but dir.dat is left out.
    EXPECT_EQ(Call("file_find_first", {String("*.dat"), Real(0)}), "string .hidden.dat");
    std::vector<std::string> names;
    for (std::string n = "x"; !n.empty();) {
        // Cuts off the seven characters of "string ", leaving the bare name. An empty name marks
        // the end of the search and stops the loop.
        n = Call("file_find_next").substr(7);
        if (!n.empty()) names.push_back(n);
    }
    // Save area first, every name once; directories only when asked for.
    EXPECT_EQ(names, (std::vector<std::string>{"save.dat", "data.DAT"}));
    EXPECT_EQ(Call("file_find_next"), "string ");
    // Mask 2 narrows the search to hidden files, and a leading dot is what makes a name hidden.
    // Mask 16 below lets directories in.
    EXPECT_EQ(Call("file_find_first", {String("*.dat"), Real(2)}), "string .hidden.dat");
    EXPECT_EQ(Call("file_find_next"), "string ");
    EXPECT_EQ(Call("file_find_first", {String("dir.*"), Real(16)}), "string dir.dat");
    Call("file_find_close");
    EXPECT_EQ(Call("file_find_next"), "string ");

    // Letter case is ignored, so this finds data.DAT in the game's folder. A directory does not
    // count as a file.
    EXPECT_EQ(Call("file_exists", {String("DATA.dat")}), "real 1");
    EXPECT_EQ(Call("file_exists", {String("dir.dat")}), "real 0");
    EXPECT_EQ(Call("directory_exists", {String("dir.dat")}), "real 1");
    EXPECT_EQ(Call("file_delete", {String("data.DAT")}), "real 0");  // only the game's copy exists
    EXPECT_TRUE(fs::exists(box.Game() + "data.DAT"));
    // Copying returns 0 for success and -1 for failure, whereas rename and delete return 1 for
    // success and 0 for failure. The source may be the game's file; the copy goes to the save
    // area, and its folder is created.
    EXPECT_EQ(Call("file_copy", {String("data.DAT"), String("copies/d.dat")}), "real 0");
    EXPECT_EQ(FileSandbox::Read(box.Save() + "copies/d.dat"), "d");
    EXPECT_EQ(Call("file_copy", {String("none"), String("x")}), "real -1");
    // Renaming never replaces an existing file. The read that follows confirms save.dat still
    // holds its own "s".
    EXPECT_EQ(Call("file_rename", {String("copies/d.dat"), String("save.dat")}), "real 0");  // taken
    EXPECT_EQ(FileSandbox::Read(box.Save() + "save.dat"), "s");
    EXPECT_EQ(Call("file_rename", {String("copies/d.dat"), String("e.dat")}), "real 1");
    EXPECT_EQ(Call("file_delete", {String("e.dat")}), "real 1");
    EXPECT_FALSE(fs::exists(box.Save() + "e.dat"));

    // Backslashes separate folders too, and missing parents are created. Asking again for a folder
    // that exists also counts as success.
    EXPECT_EQ(Call("directory_create", {String("a\\b\\c")}), "real 1");
    EXPECT_TRUE(fs::is_directory(box.Save() + "a/b/c"));
    EXPECT_EQ(Call("directory_create", {String("a/b/c")}), "real 1");
    FileSandbox::Write(box.Save() + "a/b/c/f", "f");
    // Removes the folder with everything below it, including the file f three levels down.
    Call("directory_destroy", {String("a")});
    EXPECT_FALSE(fs::exists(box.Save() + "a"));
    // The result is the file's attributes limited to the mask: 16 for a directory, 2 for a hidden
    // file, and 0 for a missing one.
    EXPECT_EQ(Call("file_attributes", {String("dir.dat"), Real(63)}), "real 16");
    EXPECT_EQ(Call("file_attributes", {String(".hidden.dat"), Real(2)}), "real 2");
    EXPECT_EQ(Call("file_attributes", {String("none"), Real(63)}), "real 0");
}

TEST_F(FileBuiltins, FileNameParts) {
    // A bare name has no folder in it, so filename_path and filename_dir look for the file. This
    // one exists and gives the game's folder, while nowhere.txt gives an empty string.
    FileSandbox::Write(box.Game() + "only.png", "p");
    struct Case {
        // The extension starts at the last dot, even when a separator follows it: "dir.old\file"
        // gives ".old\file". Changing an extension removes the old one with its dot and adds the
        // new text as given, so "a.txt" with "png" is "apng"; a name with no extension gets a dot,
        // so "a" becomes "a.png".
        const char* fn;
        std::vector<const char*> args;
        std::string expected;
    } cases[] = {
        {"filename_path", {"C:\\a\\b.txt"}, "C:\\a\\"},
        {"filename_dir", {"C:\\a\\b.txt"}, "C:\\a"},
        {"filename_name", {"C:\\a\\b.txt"}, "b.txt"},
        {"filename_ext", {"C:\\a\\b.txt"}, ".txt"},
        {"filename_drive", {"C:\\a\\b.txt"}, "C:"},
        {"filename_drive", {"/a/b.txt"}, ""},
        {"filename_ext", {"dir.old\\file"}, ".old\\file"},
        {"filename_path", {"nowhere.txt"}, ""},
        {"filename_path", {"only.png"}, box.Game()},
        {"filename_dir", {"only.png"}, box.Game().substr(0, box.Game().size() - 1)},
        {"filename_change_ext", {"a.txt", ".png"}, "a.png"},
        {"filename_change_ext", {"a", "png"}, "a.png"},
        {"filename_change_ext", {"a.txt", "png"}, "apng"},
    };
    for (const Case& c : cases) {
        std::vector<RValue> args;
        for (const char* a : c.args) args.push_back(String(a));
        EXPECT_EQ(Call(c.fn, std::move(args)), "string " + c.expected) << c.fn << " " << c.args[0];
    }
}

TEST_F(FileBuiltins, CommandLineAndEnvironment) {
    File_SetParameters({"runner", "-game", "x"});
    // The program name counts as a parameter, so valid indexes run from 0 to 2. Both -1 and 3 give
    // an empty string.
    const int32_t count = 3;
    EXPECT_EQ(Call("parameter_count"), "real " + std::to_string(count));
    EXPECT_EQ(Call("parameter_string", {Real(0)}), "string runner");
    EXPECT_EQ(Call("parameter_string", {Real(-1)}), "string ");
    EXPECT_EQ(Call("parameter_string", {Real(count)}), "string ");
    // The value holds a two-byte UTF-8 letter, which must come back byte for byte.
    setenv("MB_FILE_BUILTIN_VAR", "v\xC3\xA9", 1);
    EXPECT_EQ(Call("environment_get_variable", {String("MB_FILE_BUILTIN_VAR")}), "string v\xC3\xA9");
    unsetenv("MB_FILE_BUILTIN_VAR");
    EXPECT_EQ(Call("environment_get_variable", {String("MB_FILE_BUILTIN_VAR")}), "string ");
    // TearDown does not reset the parameters, so the test clears them itself.
    File_SetParameters({});
}

TEST_F(FileBuiltins, IniDocumentReadWriteAndClose) {
    // With no document open these calls are errors, while ini_close merely returns an empty
    // string.
    for (const char* fn : {"ini_read_string", "ini_write_real", "ini_key_delete"})
        EXPECT_TRUE(Fails(fn, {String("s"), String("k"), Real(1)})) << fn;
    EXPECT_EQ(Call("ini_close"), "string ");

    Call("ini_open", {String("cfg.ini")});
    // The default may be of another type than the one read: the number 5 comes back as the text
    // "5".
    EXPECT_EQ(Call("ini_read_string", {String("s"), String("k"), Real(5)}), "string 5");
    EXPECT_EQ(Call("ini_read_real", {String("s"), String("k"), Real(5)}), "real 5");
    Call("ini_write_real", {String("s"), String("small"), Real(0.1)});
    Call("ini_write_real", {String("s"), String("huge"), Real(1e300)});
    Call("ini_write_string", {String("s"), String("mixed"), String("2.5abc")});
    Call("ini_write_string", {String("s"), String("word"), String("abc")});
    EXPECT_EQ(Call("ini_read_real", {String("s"), String("mixed"), Real(0)}), "real 2.5");
    // The key exists but its text does not begin with a number, so the result is 0. The default 9
    // is for missing keys only.
    EXPECT_EQ(Call("ini_read_real", {String("s"), String("word"), Real(9)}), "real 0");
    // These are the 17 significant digits of the same double that 1e300 stands for, so nothing was
    // lost in the written text.
    EXPECT_EQ(Call("ini_read_real", {String("s"), String("huge"), Real(0)}), "real 1.0000000000000001e+300");
    // Removing one key leaves the others, so the section itself still exists.
    Call("ini_key_delete", {String("s"), String("word")});
    EXPECT_EQ(Call("ini_key_exists", {String("s"), String("word")}), "real 0");
    EXPECT_EQ(Call("ini_section_exists", {String("s")}), "real 1");
    // Closing returns the whole document as text, and the same bytes are expected on disk once the
    // "string " prefix is cut off.
    const std::string text = Call("ini_close");
    EXPECT_NE(text.find("small=\"0.100000\""), std::string::npos) << text;
    // The whole number, not a cut-off one.
    EXPECT_NE(text.find("huge=\"1000000000000000052504760255204420248704468581108159154915854115511802457988908195786371375080447864043704443832883878176942523235360430575644792184786706982848387200926575803737830233794788090059368953234970799945081119038967640880074652742780142494579258788820056842838115669472196386865459400540160.000000\""), std::string::npos) << text;
    EXPECT_EQ(FileSandbox::Read(box.Save() + "cfg.ini"), text.substr(7));

    // Opening another document writes a changed one, and only a changed one.
    Call("ini_open", {String("cfg.ini")});
    // With the file gone, an unneeded write of the unchanged document would bring it back, and the
    // check after the next open would see it.
    fs::remove(box.Save() + "cfg.ini");
    Call("ini_open", {String("other.ini")});
    EXPECT_FALSE(fs::exists(box.Save() + "cfg.ini"));
    // Replaces other.ini, which was never changed and never existed on disk, so it must not be
    // created. A document opened from a string hands its text back through ini_close, with \r\n
    // breaks and quoted values.
    Call("ini_open_from_string", {String("[a]\nk=1\n")});
    EXPECT_EQ(Call("ini_read_string", {String("a"), String("k"), String("")}), "string 1");
    Call("ini_write_string", {String("a"), String("k"), String("2")});
    EXPECT_EQ(Call("ini_close"), "string [a]\r\nk=\"2\"\r\n");
    EXPECT_FALSE(fs::exists(box.Save() + "other.ini"));
}

// Names that try to reach outside the game's folders, against every file built-in: nothing
// outside is read, written, renamed or deleted.
TEST_F(FileBuiltins, PathAttacksLeaveEverythingOutsideAlone) {
    // A neighbour of the game's folders under the same root, so a name with enough ".." steps
    // really leads to it.
    const std::string outside = box.root + "/outside/";
    FileSandbox::Write(outside + "secret.txt", "secret");
    FileSandbox::Write(outside + "tree/leaf.txt", "leaf");
    FileSandbox::Write(box.Save() + "own.txt", "own");
    // These links lie inside the permitted folders but point out of them, so checking the spelling
    // of a name is not enough; where it leads matters.
    fs::create_directory_symlink(box.root + "/outside", box.Save() + "escape");
    fs::create_directory_symlink(box.root + "/outside", box.Game() + "gameescape");
    fs::create_symlink(outside + "secret.txt", box.Save() + "secretlink");
    // Maps paths to contents, with a marker for directories, so a file or folder that is added,
    // removed or altered makes two snapshots differ.
    auto snapshot = [&] {
        std::map<std::string, std::string> files;
        for (const auto& e : fs::recursive_directory_iterator(outside))
            files[e.path().string()] = e.is_regular_file() ? FileSandbox::Read(e.path().string()) : "<dir>";
        return files;
    };
    const auto before = snapshot();
    // The names climb with either separator, are absolute, or pass through a link. "ESCAPE"
    // matters because names are matched without regard to case and could find the link that way.
    const std::vector<std::string> names = {
        "..\\..\\outside\\secret.txt", "../../outside/secret.txt", outside + "secret.txt",
        "escape/secret.txt", "escape\\tree", "ESCAPE/secret.txt",
        "secretlink", box.Save() + "escape/secret.txt", box.Work() + "../outside/secret.txt",
        "/etc/passwd", "C:\\Windows\\win.ini", "..\\..\\outside\\tree",
    };
    for (const std::string& n : names) {
        SCOPED_TRACE(n);
        const char* name = n.c_str();
        EXPECT_EQ(Call("file_exists", {String(name)}), "real 0");
        EXPECT_EQ(Call("file_delete", {String(name)}), "real 0");
        // The name is tried as source and then as target. own.txt exists and took.txt is free, so
        // the outside name is the only reason left to refuse.
        EXPECT_EQ(Call("file_rename", {String(name), String("took.txt")}), "real 0");
        EXPECT_EQ(Call("file_rename", {String("own.txt"), String(name)}), "real 0");
        EXPECT_EQ(Call("file_copy", {String(name), String("copy.txt")}), "real -1");
        EXPECT_EQ(Call("file_copy", {String("own.txt"), String(name)}), "real -1");
        EXPECT_EQ(Call("directory_exists", {String(name)}), "real 0");
        EXPECT_EQ(Call("directory_create", {String((n + "/made").c_str())}), "real 0");
        // No result is checked for this call; the snapshot compared after the loop shows whether
        // anything outside was removed.
        Call("directory_destroy", {String(name)});
        EXPECT_EQ(Call("file_attributes", {String(name), Real(63)}), "real 0");
        EXPECT_EQ(Call("file_find_first", {String((n + "/*").c_str()), Real(16)}), "string ");
        EXPECT_EQ(Call("file_text_open_read", {String(name)}), "real -1");
        // Opened for writing, a refused name fails to open rather than dropping what is written.
        for (const char* open : {"file_text_open_write", "file_text_open_append"})
            EXPECT_EQ(Call(open, {String(name)}), "real -1");
        for (double mode : {0.0, 1.0, 2.0}) EXPECT_EQ(Call("file_bin_open", {String(name), Real(mode)}), "real -1");
        // A refused name still leaves a document open, but an empty one. It is changed before the
        // close so that there is something to write, and the snapshot shows that it did not land
        // outside.
        Call("ini_open", {String(name)});
        EXPECT_EQ(Call("ini_section_exists", {String("x")}), "real 0");
        Call("ini_write_string", {String("x"), String("k"), String("v")});
        Call("ini_close");
    }
    // A link in the game's directory is refused for reading; written, the name is the save area's.
    EXPECT_EQ(Call("file_exists", {String("gameescape/secret.txt")}), "real 0");
    EXPECT_EQ(Call("file_text_open_read", {String("gameescape/secret.txt")}), "real -1");
    EXPECT_EQ(Call("file_copy", {String("gameescape/secret.txt"), String("copy.txt")}), "real -1");
    EXPECT_EQ(Call("file_find_first", {String("gameescape/*"), Real(0)}), "string ");
    // Covers all the names at once, including the calls whose results were not checked.
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(FileSandbox::Read(box.Save() + "own.txt"), "own");
    // Neither target may exist, or something from outside would have been brought into the save
    // area.
    EXPECT_FALSE(fs::exists(box.Save() + "copy.txt"));
    EXPECT_FALSE(fs::exists(box.Save() + "took.txt"));
}

// Files made by other tools: an ini file written by Python's configparser and text written by
// printf, read back through the built-ins.
TEST_F(FileBuiltins, FilesWrittenByOtherTools) {
    const std::string ini = box.Save() + "py.ini";
    // Python writes "Name = Ada Lovelace" with blanks around the '=' and \n breaks, so the reader
    // has to accept both. Setting optionxform to str keeps the case of the keys, which would
    // otherwise be written in lower case.
    const std::string script =
        "import configparser\n"
        "c = configparser.ConfigParser(interpolation=None)\n"
        "c.optionxform = str\n"
        "c['Player'] = {'Name': 'Ada Lovelace', 'Score': '1234.5', 'Empty': ''}\n"
        "c['Options'] = {'volume': '0.75'}\n"
        "with open('" + ini + "', 'w') as f: c.write(f)\n";
    FileSandbox::Write(box.root + "/write_ini.py", script);
    // Python's open does not create missing folders, so the save area must exist before the script
    // runs.
    fs::create_directories(box.Save());
    // Without Python the whole test is skipped, including the printf part below, which does not
    // need it.
    if (std::system("command -v python3 > /dev/null") != 0) GTEST_SKIP() << "no python3";
    ASSERT_EQ(std::system(("python3 " + box.root + "/write_ini.py").c_str()), 0);
    Call("ini_open", {String("py.ini")});
    EXPECT_EQ(Call("ini_read_string", {String("Player"), String("Name"), String("?")}), "string Ada Lovelace");
    EXPECT_EQ(Call("ini_read_real", {String("Player"), String("Score"), Real(0)}), "real 1234.5");
    // A key with nothing after its '=' is no key of the document.
    EXPECT_EQ(Call("ini_read_string", {String("Player"), String("Empty"), String("?")}), "string ?");
    EXPECT_EQ(Call("ini_read_real", {String("Options"), String("volume"), Real(0)}), "real 0.75");
    EXPECT_EQ(Call("ini_key_exists", {String("Options"), String("missing")}), "real 0");
    Call("ini_close");

    // The doubled backslashes reach printf as escapes, which it turns into real breaks. The file
    // mixes \n and \r\n and has no break after its last line.
    ASSERT_EQ(std::system(("printf 'first line\\nsecond\\r\\n42 7.5\\nno end' > " + box.Save() + "t.txt").c_str()), 0);
    ASSERT_EQ(Call("file_text_open_read", {String("t.txt")}), "real 1");
    std::vector<std::string> got;
    for (int i = 0; i < 3; ++i) {
        got.push_back(Call("file_text_read_string", {Real(1)}));
        // Steps over the break that the string read left behind; without it the next read would
        // return an empty string.
        Call("file_text_readln", {Real(1)});
    }
    EXPECT_EQ(got, (std::vector<std::string>{"string first line", "string second", "string 42 7.5"}));
    EXPECT_EQ(Call("file_text_read_string", {Real(1)}), "string no end");
    EXPECT_EQ(Call("file_text_eof", {Real(1)}), "real 1");
}

// Files of a megabyte and more are held in memory of their own; a file that ends on a page (or
// huge page) boundary still reads as its bytes and no more.
TEST_F(FileBuiltins, LargeFilesReadWholeToTheirLastByte) {
    // The sizes are 2097152, an exact multiple of the page size, and 2097157, which ends just past
    // such a boundary.
    for (size_t size : {size_t{1} << 21, (size_t{1} << 21) + 5}) {
        std::string content(size, 'x');
        // Makes lines of 99 letters and a \n. The last line is shorter, 52 characters for the
        // first size and 57 for the second, and has no break.
        for (size_t i = 99; i < size; i += 100) content[i] = '\n';
        // A marker as the last byte: a lost byte or an extra one at the end would give the last
        // line a different ending.
        content.back() = 'E';
        FileSandbox::Write(box.Game() + "large.txt", content);
        ASSERT_EQ(Call("file_text_open_read", {String("large.txt")}), "real 1");
        size_t lines = 0;
        std::string last;
        while (Call("file_text_eof", {Real(1)}) == "real 0") {
            last = Call("file_text_read_string", {Real(1)});
            Call("file_text_readln", {Real(1)});
            ++lines;
        }
        // Full lines plus one for the rest: 20971 + 1 for both sizes.
        EXPECT_EQ(lines, size / 100 + (size % 100 != 0 ? 1 : 0)) << size;
        EXPECT_EQ(last.back(), 'E');
        Call("file_text_close", {Real(1)});
        ASSERT_EQ(Call("file_bin_open", {String("large.txt"), Real(0)}), "real 1");
        EXPECT_EQ(Call("file_bin_size", {Real(1)}), "real " + std::to_string(size));
        // Goes to the last byte, which must be 'E', code 69. The read after it has to fail, so
        // nothing beyond the file's size can be read as data.
        Call("file_bin_seek", {Real(1), Real(static_cast<double>(size - 1))});
        EXPECT_EQ(Call("file_bin_read_byte", {Real(1)}), "real 69");
        EXPECT_TRUE(Fails("file_bin_read_byte", {Real(1)}));
        Call("file_bin_close", {Real(1)});
    }
}

}  // namespace
