// The text, binary and file-system built-ins as a game uses them: files written, appended, read
// back and found in the save area, binary files read and written byte by byte, and what lies on
// disk afterwards.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/CallTable.h"
#include "support/FileSandbox.h"

namespace fs = std::filesystem;

namespace {

using calltable::N;
using calltable::S;
using calltable::V;

// One script runs the whole table in a single game, so rows depend on the ones above them: a
// handle kept under a name such as "f" is passed on by V("f"), and notes/a.txt and data.bin carry
// their contents from section to section. Moving or dropping a row can change the expected texts
// below it and the bytes checked on disk at the end.
TEST(FileTableGame, TextBinaryAndFileSystemBuiltIns) {
    // A row is the variable that keeps the result (or ""), the built-in, its arguments and, where
    // it matters, the expected text. The first file_find_first states none because both a.txt and
    // c.txt match; once c.txt is deleted the answer can only be a.txt. In the binary rows 258 is
    // stored as its low byte, 258 - 256 = 2, and the write of 9 through a handle opened with mode
    // 0 leaves the size at 4.
    const std::vector<calltable::Call> calls = {
        // Written: line feeds become CR LF, reals "%g " and a line end of their own.
        {"f", "file_text_open_write", {S("notes/a.txt")}},
        {"", "file_text_write_string", {V("f"), S("line one\nsecond")}},
        {"", "file_text_writeln", {V("f")}},
        {"", "file_text_write_real", {V("f"), N(12.5)}},
        {"", "file_text_write_string", {V("f"), S("x")}},
        {"", "file_text_close", {V("f")}, "1"},
        // Read back piece by piece.
        {"r", "file_text_open_read", {S("notes/a.txt")}},
        {"", "file_text_read_string", {V("r")}, "line one"},
        {"", "file_text_eoln", {V("r")}, "1"},
        {"l", "file_text_readln", {V("r")}},
        {"", "string_length", {V("l")}, "2"},
        {"", "file_text_eoln", {V("r")}, "0"},
        {"", "file_text_read_string", {V("r")}, "second"},
        {"l", "file_text_readln", {V("r")}},
        {"", "file_text_read_real", {V("r")}, "12.50"},
        {"", "file_text_read_string", {V("r")}, " x"},
        {"", "file_text_eof", {V("r")}, "1"},
        {"l", "file_text_read_string", {V("r")}},
        {"", "string_length", {V("l")}, "0"},
        {"", "file_text_eof", {V("r")}, "1"},
        {"", "file_text_close", {V("r")}, "0"},
        // Appended at the end.
        {"f", "file_text_open_append", {S("notes/a.txt")}},
        {"", "file_text_write_string", {V("f"), S(" more")}},
        {"", "file_text_close", {V("f")}, "1"},
        {"r", "file_text_open_read", {S("notes/a.txt")}},
        {"", "file_text_readln", {V("r")}},
        {"", "file_text_readln", {V("r")}},
        {"", "file_text_read_string", {V("r")}, "12.5 x more"},
        {"", "file_text_close", {V("r")}},
        // A text read as a file: a number, then nothing to parse, which leaves the cursor.
        {"s", "file_text_open_from_string", {S("12 x")}},
        {"", "file_text_read_real", {V("s")}, "12"},
        {"", "file_text_read_real", {V("s")}, "0"},
        {"", "file_text_read_string", {V("s")}, "x"},
        {"", "file_text_close", {V("s")}, "0"},
        {"", "file_text_open_read", {S("missing.txt")}, "-1"},
        // Copied, renamed, found and deleted.
        {"", "file_exists", {S("notes/a.txt")}, "1"},
        {"", "file_copy", {S("notes/a.txt"), S("notes/b.txt")}, "0"},
        {"", "file_rename", {S("notes/b.txt"), S("notes/c.txt")}, "1"},
        {"", "file_exists", {S("notes/b.txt")}, "0"},
        {"", "file_find_first", {S("notes/*.txt"), N(0)}},
        {"", "file_find_next", {}},
        {"", "file_find_close", {}},
        {"", "file_delete", {S("notes/c.txt")}, "1"},
        {"", "file_delete", {S("notes/c.txt")}, "0"},
        {"", "file_exists", {S("notes/c.txt")}, "0"},
        {"", "file_find_first", {S("notes/*.txt"), N(0)}, "a.txt"},
        {"l", "file_find_next", {}},
        {"", "string_length", {V("l")}, "0"},
        {"", "file_find_close", {}},
        {"", "directory_create", {S("deep/er/still")}, "1"},
        {"", "directory_exists", {S("deep/er")}, "1"},
        {"", "directory_destroy", {S("deep")}},
        {"", "directory_exists", {S("deep")}, "0"},
        // Binary: written, read back, changed in place, emptied.
        {"b", "file_bin_open", {S("data.bin"), N(1)}},
        {"", "file_bin_write_byte", {V("b"), N(1)}},
        {"", "file_bin_write_byte", {V("b"), N(2)}},
        {"", "file_bin_write_byte", {V("b"), N(255)}},
        {"", "file_bin_write_byte", {V("b"), N(258)}},
        {"", "file_bin_size", {V("b")}, "4"},
        {"", "file_bin_position", {V("b")}, "4"},
        {"", "file_bin_close", {V("b")}, "1"},
        {"b", "file_bin_open", {S("data.bin"), N(0)}},
        {"", "file_bin_read_byte", {V("b")}, "1"},
        {"", "file_bin_seek", {V("b"), N(2)}},
        {"", "file_bin_read_byte", {V("b")}, "255"},
        {"", "file_bin_read_byte", {V("b")}, "2"},
        {"", "file_bin_position", {V("b")}, "4"},
        {"", "file_bin_write_byte", {V("b"), N(9)}},
        {"", "file_bin_size", {V("b")}, "4"},
        {"", "file_bin_close", {V("b")}, "0"},
        {"b", "file_bin_open", {S("data.bin"), N(2)}},
        {"", "file_bin_seek", {V("b"), N(-5)}},
        {"", "file_bin_write_byte", {V("b"), N(7)}},
        {"", "file_bin_seek", {V("b"), N(4)}},
        {"", "file_bin_write_byte", {V("b"), N(8)}},
        {"", "file_bin_size", {V("b")}, "5"},
        {"", "file_bin_close", {V("b")}, "1"},
        {"e", "file_bin_open", {S("empty.bin"), N(2)}},
        {"", "file_bin_write_byte", {V("e"), N(1)}},
        {"", "file_bin_rewrite", {V("e")}},
        {"", "file_bin_size", {V("e")}, "0"},
        {"", "file_bin_close", {V("e")}, "1"},
        {"", "file_bin_open", {S("none.bin"), N(0)}, "-1"},
    };
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal. A fresh directory also keeps files of an earlier run from answering
    // the existence checks.
    char home[] = "/tmp/mbfiletableXXXXXX";
    ASSERT_NE(mkdtemp(home), nullptr);
    mbtest::ScriptGame game;
    // The same table builds the Create event here and is handed to Check after the run, so it must
    // stay unchanged in between.
    calltable::Append(game.Create(), calls);
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().NoWindow().DataHome(home));
    EXPECT_EQ(r.exitCode, 0);
    calltable::Check(r, calls);
    // Both failed opens give -1 in the table and also leave a log line, which carries the name as
    // the script passed it, without the save directory.
    EXPECT_TRUE(r.Logged("ERROR!!! :: Failed to open file: missing.txt"));
    EXPECT_TRUE(r.Logged("Error opening binary file none.bin"));
    // The paths below are built by appending to this directory; if it were empty they would point
    // at the root of the disk, so the test stops here.
    ASSERT_FALSE(r.saveDirectory.empty());
    // The line feed inside the first string and the file_text_writeln each became CR LF. The real
    // was written as "12.5 " with its trailing space, then came "x" and, from the append, " more",
    // with no line end after it.
    EXPECT_EQ(mbtest::FileSandbox::Read(r.saveDirectory + "/notes/a.txt"), "line one\r\nsecond\r\n12.5 x more");
    // Written as 1, 2, 255, 2; the seek to -5 landed at 0, so 7 replaced the 1, and the 8 written
    // at position 4 made a fifth byte.
    EXPECT_EQ(mbtest::FileSandbox::Read(r.saveDirectory + "/data.bin"), std::string("\x07\x02\xFF\x02\x08", 5));
    EXPECT_TRUE(fs::exists(r.saveDirectory + "/empty.bin"));
    // file_bin_rewrite dropped the one byte written before it but kept the file itself.
    EXPECT_EQ(fs::file_size(r.saveDirectory + "/empty.bin"), 0u);
    EXPECT_FALSE(fs::exists(r.saveDirectory + "/notes/c.txt"));
    // directory_create made the missing parents of deep/er/still, and destroying deep took the
    // nested folders with it.
    EXPECT_FALSE(fs::exists(r.saveDirectory + "/deep"));
    fs::remove_all(home);
}

}  // namespace
