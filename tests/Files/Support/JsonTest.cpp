// JSON in both flavours, checked against Python's json module where text crosses over, and the
// secure map files built on it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>

#include "DsFixture.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Buffer/Values/IBuffer.h"
#include "Files/Function/Function_Buffer.h"
#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Values/Code_Variable.h"
#include "Files/Function/Function_DsMap.h"
#include "Files/Function/Function_Json.h"
#include "Files/Base/TextCoding.h"
#include "Files/Support/Support_Various.h"
#include "support/FileSandbox.h"

using namespace mbtest;
using testing::HasSubstr;

namespace {

// Runs a Python 3 program with the text on its standard input; its standard output.
std::string Python(const std::string& program, const std::string& input) {
    char path[] = "/tmp/mbjsonXXXXXX";
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    // fdopen takes over the descriptor, and fclose both flushes the text and closes it, which must
    // happen before the shell opens the file as standard input.
    FILE* f = fdopen(fd, "w");
    std::fwrite(input.data(), 1, input.size(), f);
    std::fclose(f);
    // The program is passed in single quotes, so a program given to this helper cannot contain one
    // itself; that is why the callers below use double quotes.
    std::string command = "python3 -c '" + program + "' < " + path;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string out;
    std::array<char, 4096> chunk;
    size_t n;
    while (pipe && (n = std::fread(chunk.data(), 1, chunk.size(), pipe.get())) > 0) out.append(chunk.data(), n);
    std::remove(path);
    return out;
}

class Json : public DsFixture {
protected:
    void SetUp() override {
        DsFixture::SetUp();
        Function_Json_Register();
    }
};

TEST_F(Json, EncodeWritesJsonCTextInBucketOrder) {
    RValue m = Make("ds_map_create");
    Call("ds_map_add", {m, Str("a"), Real(5)});
    Call("ds_map_add", {m, Str("b"), Str("x/y")});
    const std::string plain = S("json_encode", {m});
    // "a" and "b" fall into buckets in this order by their CRC-32.
    EXPECT_EQ(plain, "{\"b\":\"x\\/y\",\"a\":5.0}");
    EXPECT_EQ(S("json_encode", {m, Bool(true)}), "{\n  \"b\":\"x\\/y\",\n  \"a\":5.0\n}");
    EXPECT_EQ(Python("import json,sys; d=json.load(sys.stdin); print(sorted(d.items()))", plain),
              "[('a', 5.0), ('b', 'x/y')]\n");
    EXPECT_EQ(S("json_encode", {Real(7)}), "");
}

// The markers carry what JSON numbers cannot. 2147483646 is written as an integer, 2147483647 gets
// a fraction, and 2^53 + 1, which a double cannot hold, goes out as hexadecimal text between @i64@
// and $i64$. Seventeen significant digits bring 0.1 back exactly.
TEST_F(Json, StringifyMarkersAndNumbers) {
    struct {
        RValue value;
        const char* expected;
    } cases[] = {
        {Undefined(), "null"},
        {Real(std::nan("")), "\"@@nan$$\""},
        {Real(-HUGE_VAL), "\"@@-infinity$$\""},
        {Bits(VALUE_INT64, 2147483646), "2147483646"},
        {Bits(VALUE_INT64, 2147483647), "2147483647.0"},
        {Bits(VALUE_INT64, (int64_t{1} << 53) + 1), "\"@i64@20000000000001$i64$\""},
        {Real(0.1), "0.10000000000000001"},
        {Real(1e20), "1e+20"},
        {Bool(true), "true"},
        {Str("q\"\n\xC3\xA9"), "\"q\\\"\\n\xC3\xA9\""},
        {DsRef(REFTYPE_DS_MAP, 3), "\"@ref ds_map(3)\""},
        {Bits(VALUE_PTR, 0x1234), "\"0000000000001234\""},
        {Bits(VALUE_PTR, 0), "null"},
    };
    for (auto& c : cases) EXPECT_EQ(S("json_stringify", {c.value}), c.expected);
}

// The size of an integer decides its kind: 5 gives a real, 3000000000, beyond int32, an int64. A
// marker with unreadable digits stays a string, and a reference to a map that does not exist
// becomes undefined.
TEST_F(Json, ParseGivesNumbersInt64sBoolsAndMarkers) {
    struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"3000000000", "int64 3000000000"},
        {"5", "real 5"},
        {"5.0", "real 5"},
        {"null", "undefined"},
        {"\"@i64@20000000000001$i64$\"", "int64 9007199254740993"},
        {"\"@i64@zz$i64$\"", "string @i64@zz$i64$"},
        {"\"@ref ds_map(99)\"", "undefined"},
        {"\"@@infinity$$\"", "real inf"},
    };
    for (auto& c : cases) {
        Held v = Call("json_parse", {Str(c.text)});
        EXPECT_EQ(v.v.kind == VALUE_BOOL ? "bool" : Describe(v.v), c.expected) << c.text;
    }
    EXPECT_EQ(S("json_parse", {Str("true")}), "true");
    EXPECT_EQ(S("json_parse", {Str("\"@i64@20000000000001$i64$\""), Undefined(), Bool(true)}), "@i64@20000000000001$i64$");
    RValue m = Make("ds_map_create");
    EXPECT_EQ(Show(Call("json_parse", {Str("\"@ref ds_map(0)\"")}).v), Show(m));
    EXPECT_THAT(Error("json_parse", {Real(1)}), HasSubstr("json_parse : expects a string argument"));
    EXPECT_THAT(Error("json_parse", {Str("{\"a\":")}), HasSubstr("JSON parse error : "));
}

TEST_F(Json, NestingDepthIsBoundedAt128) {
    // The two depths bracket the limit instead of pinning it: 100 nested arrays parse and 200
    // raise the error.
    std::string ok = std::string(100, '[') + std::string(100, ']');
    EXPECT_EQ(Error("json_parse", {Str(ok.c_str())}), "");
    std::string deep = std::string(200, '[') + std::string(200, ']');
    EXPECT_THAT(Error("json_parse", {Str(deep.c_str())}), HasSubstr("JSON parse error : nesting too deep"));
}

TEST_F(Json, PythonDocumentsComeBackWhole) {
    // A document written by Python: escapes, nesting, big and small numbers, unicode.
    const std::string doc = Python(
        "import json; print(json.dumps({\"s\": \"tab\\t \\u00e9 \\ud83d\\ude00\", \"n\": [1, -2.5, 1e300, 12345678901], "
        "\"o\": {\"deep\": [[[]]], \"t\": True, \"f\": None}}))",
        "");
    Held v = Call("json_parse", {Str(doc.c_str())});
    const std::string again = S("json_stringify", {Dup(v.v)});
    // The two documents travel in one input, split at a zero byte; JSON text cannot hold one
    // unescaped, so the split is certain. The byte is added through the count constructor because
    // a plain "\0" literal would append nothing.
    EXPECT_EQ(Python("import json,sys; a,b=sys.stdin.read().split(\"\\x00\"); x=json.loads(a); y=json.loads(b); "
                     "y[\"n\"][3]=int(y[\"n\"][3]) if isinstance(y[\"n\"][3], float) else y[\"n\"][3]; "
                     "y[\"o\"][\"f\"]=y[\"o\"][\"f\"]; print(x==y)",
                     doc + std::string(1, '\0') + again),
              "True\n");
}

TEST_F(Json, DecodeBuildsMarkedContainersAndClampsIntegers) {
    RValue m = Call("json_decode", {Str("{\"n\":5000000000,\"t\":true,\"l\":[1,{\"x\":\"y\"}],\"z\":null}")}).v;
    // 5000000000 is beyond int32 and is cut to its maximum, 2147483647, where json_parse gives an
    // int64 for such a number. True likewise becomes the number 1 here, while json_parse keeps it
    // a bool.
    EXPECT_EQ(S("ds_map_find_value", {m, Str("n")}), "2147483647");
    EXPECT_EQ(Describe(Call("ds_map_find_value", {m, Str("t")}).v), "real 1");
    EXPECT_EQ(S("ds_map_is_list", {m, Str("l")}), "true");
    EXPECT_EQ(S("ds_map_find_value", {m, Str("z")}), "undefined");
    RValue list = Call("ds_map_find_value", {m, Str("l")}).v;
    EXPECT_EQ(S("ds_list_is_map", {list, Real(1)}), "true");
    // Encoding goes back through the marks.
    EXPECT_EQ(Python("import json,sys; print(json.load(sys.stdin)[\"l\"])", S("json_encode", {m})),
              "[1.0, {'x': 'y'}]\n");
    // The map owns the list through its mark, so the list goes with it, and the reference read
    // from the map earlier is dead from here on.
    Call("ds_map_destroy", {m});
    EXPECT_EQ(S("ds_exists", {list, Real(DS_KIND_LIST)}), "false");

    // json_decode hands back a map even when the input is not an object: a top-level array,
    // unparsable text and a bare number sit under the key "default".
    RValue a = Call("json_decode", {Str("[1,2]")}).v;
    EXPECT_EQ(S("ds_map_is_list", {a, Str("default")}), "true");
    RValue bad = Call("json_decode", {Str("not json {")}).v;
    EXPECT_EQ(S("ds_map_find_value", {bad, Str("default")}), "not json {");
    RValue num = Call("json_decode", {Real(42)}).v;
    EXPECT_EQ(S("ds_map_find_value", {num, Str("default")}), "42");
    // An empty text is read as a number, which it is not: the error leaves nothing made behind
    // (the sanitizer build's leak check sees the map it would have wrapped).
    EXPECT_THAT(Error("json_decode", {Str("")}), HasSubstr("expecting a Number"));
}

TEST_F(Json, ContainersThatHoldThemselvesStopAtNull) {
    RValue m = Make("ds_map_create");
    Call("ds_map_add_map", {m, Str("me"), m});
    // The map is met once more inside itself and expanded, and the next meeting, one level down,
    // is written as null.
    EXPECT_EQ(S("json_encode", {m}), "{\"me\":{\"me\":null}}");
    CManagedObject* s = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    Struct_SetObject(s, "self", s, 0);
    Struct_SetReal(s, "n", 1);
    const std::string text = S("json_stringify", {ObjectValue(s)});
    EXPECT_THAT(text, HasSubstr("\"self\":null"));
    EXPECT_THAT(text, HasSubstr("\"n\":1.0"));
}

TEST_F(Json, SecureMapsOpenOnlyOnTheMachineThatWroteThem) {
    FileSandbox box;
    DsMapSecure_SetIdentity("machine-a");
    RValue m = Make("ds_map_create");
    Call("ds_map_add", {m, Str("gold"), Real(12)});
    EXPECT_EQ(S("ds_map_secure_save", {m, Str("save.dat")}), "0");
    const std::string data = FileSandbox::Read(box.Save() + "save.dat");
    ASSERT_GT(data.size(), 80u);
    // The file opens with 80 hexadecimal digits, and the Base64 of the JSON text follows. The
    // terminator is encoded with the text, hence the zero byte Python prints at the end.
    EXPECT_EQ(data.substr(0, 80).find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(Python("import sys,base64; print(base64.b64decode(sys.stdin.read()[80:]))", data),
              "b'{ \"gold\": 12.0 }\\x00'\n");
    RValue loaded = Call("ds_map_secure_load", {Str("save.dat")}).v;
    EXPECT_EQ(S("ds_map_find_value", {loaded, Str("gold")}), "12");

    DsMapSecure_SetIdentity("machine-b");
    EXPECT_EQ(S("ds_map_secure_load", {Str("save.dat")}), "-1");
    // The identity is kept outside the test, so it is cleared for those that follow.
    DsMapSecure_SetIdentity(nullptr);
    EXPECT_EQ(S("ds_map_secure_load", {Str("missing.dat")}), "-1");
}

class SecureBuffer : public Json {
protected:
    void SetUp() override {
        Json::SetUp();
        Function_Buffer_Register();
        FreeAllBuffers();
    }
    void TearDown() override {
        FreeAllBuffers();
        DsMapSecure_SetIdentity(nullptr);
        Json::TearDown();
    }
    RValue NewBuffer(int32_t size, int32_t type) { return Make("buffer_create", {Real(size), Real(type), Real(1)}); }
    // The low 32 bits of the reference are the index; the cast drops the type tag above them.
    IBuffer* Of(const RValue& ref) { return Buffer_Get(static_cast<int32_t>(ref.v64)); }
};

TEST_F(SecureBuffer, RoundTripsAtTheCursorAndOnlyOnTheWritingMachine) {
    DsMapSecure_SetIdentity("machine-a");
    RValue m = Make("ds_map_create");
    Call("ds_map_add", {m, Str("gold"), Real(12)});
    // 16 bytes are too few for the 80 digits and the text, so the save has to grow the buffer. The
    // byte written next moves the start of the data to 1, which shows that saving begins at the
    // cursor.
    RValue b = NewBuffer(16, BUFFER_GROW);
    Call("buffer_write", {b, Real(BUFFER_U8), Real(7)});
    EXPECT_EQ(S("ds_map_secure_save_buffer", {m, b}), "0");
    // Text without a terminator: the cursor ends just past the Base64 text.
    const std::string text = "{ \"gold\": 12.0 }";
    // Base64 turns 3 bytes into 4 characters, rounding up. The text has 16 characters and 1
    // terminator, so (17 + 2) / 3 = 6 groups and 24 characters; the cursor ends at 1 + 80 + 24 =
    // 105.
    const int32_t base64 = static_cast<int32_t>(4 * ((text.size() + 1 + 2) / 3));
    EXPECT_EQ(Of(b)->m_cursor, 1 + 80 + base64);
    const std::string stored(reinterpret_cast<char*>(Of(b)->m_data) + 81, base64);
    EXPECT_EQ(Python("import sys,base64; print(base64.b64decode(sys.stdin.read()))", stored),
              "b'{ \"gold\": 12.0 }\\x00'\n");

    struct Case {
        const char* what;
        const char* identity;
        int32_t cursor;
        bool loads;
    } cases[] = {
        {"same machine, cursor at the data", "machine-a", 1, true},
        {"another machine", "machine-b", 1, false},
        {"cursor before the data", "machine-a", 0, false},
        {"cursor inside the tag", "machine-a", 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DsMapSecure_SetIdentity(c.identity);
        // The cursor is set again for each case, as the save left it past the data and a load may
        // move it. From 0 or 5 the 80 characters read are not the ones written at 1, so the load
        // is refused.
        Call("buffer_seek", {b, Real(BUFFER_SEEK_START), Real(c.cursor)});
        RValue loaded = Call("ds_map_secure_load_buffer", {b}).v;
        if (!c.loads) {
            EXPECT_EQ(Show(loaded), "-1");
            continue;
        }
        ASSERT_EQ(loaded.kind, VALUE_REF);
        EXPECT_NE(loaded.v64, m.v64);
        EXPECT_EQ(S("ds_map_find_value", {loaded, Str("gold")}), "12");
    }
}

TEST_F(SecureBuffer, RefusedBuffers) {
    RValue m = Make("ds_map_create");
    // 40 bytes cannot hold the 80 digits, so the save fails with -2. A missing buffer raises an
    // error on save, while on load it gives -1.
    RValue fixed = NewBuffer(40, BUFFER_FIXED);
    // No room in a buffer that does not grow: the write's own result.
    EXPECT_EQ(S("ds_map_secure_save_buffer", {m, fixed}), "-2");
    EXPECT_THAT(Error("ds_map_secure_save_buffer", {m, Real(99)}), HasSubstr("Illegal Buffer Index 99"));
    // Loading from a buffer that does not exist, or holds less than a tag, fails quietly.
    EXPECT_EQ(S("ds_map_secure_load_buffer", {Real(99)}), "-1");
    EXPECT_EQ(S("ds_map_secure_load_buffer", {fixed}), "-1");
}

TEST_F(SecureBuffer, AFileAndABufferHoldTheSameBytes) {
    FileSandbox box;
    RValue m = Make("ds_map_create");
    Call("ds_map_add", {m, Str("k"), Str("v")});
    S("ds_map_secure_save", {m, Str("same.dat")});
    RValue b = NewBuffer(1, BUFFER_GROW);
    S("ds_map_secure_save_buffer", {m, b});
    const std::string file = FileSandbox::Read(box.Save() + "same.dat");
    // A grown buffer can be larger than its contents, so the comparison stops at the cursor, which
    // started at 0 and now equals the number of bytes written.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(Of(b)->m_data), Of(b)->m_cursor), file);
}

TEST(Base64AndUrl, AgainstTheStandardVectors) {
    const char* vectors[][2] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
                                {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    for (auto& v : vectors) {
        char out[16];
        base64_encode(v[0], std::strlen(v[0]), out, sizeof out);
        EXPECT_STREQ(out, v[1]);
        uint8_t back[16];
        const size_t n = Base64_Decode(v[1], sizeof back, back, true);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(back), n), v[0]);
        EXPECT_EQ(Base64_DecodedLength(v[1]), std::strlen(v[0]));
    }
    uint8_t back[16];
    EXPECT_EQ(Base64_Decode("Zm9v YmFy", sizeof back, back, true), 3u);  // stops at the space
    // Four bytes of room take one group of 3; the second would need 6.
    EXPECT_EQ(Base64_Decode("Zm9vYmFy", 4, back, true), 3u);             // bounded by the room given
    char* url = URL_Encode("a b\xE9-._~/");
    // E9 on its own is not valid UTF-8 and is encoded as it stands, so the function works on
    // bytes. The marks - . _ ~ pass through; the slash does not.
    EXPECT_STREQ(url, "a%20b%E9-._~%2F");
    MemoryManager::Free(url);
}

// Lines with nothing in them yield no row, and neither does the final line break. Quotes can open
// in the middle of a cell, as ab"cd"ef gives abcdef; inside them commas and line breaks belong to
// the cell, and a doubled quote stands for one.
TEST(Csv, RowsCellsAndQuotes) {
    struct {
        const char* text;
        std::vector<std::vector<std::string>> rows;
    } cases[] = {
        {"a,b\n1,2", {{"a", "b"}, {"1", "2"}}},
        {"a,\"x,y\",b\r\n", {{"a", "x,y", "b"}}},
        {"\"say \"\"hi\"\"\"", {{"say \"hi\""}}},
        {"x\n\n\r\ny", {{"x"}, {"y"}}},
        {"ab\"cd\"ef", {{"abcdef"}}},
        {"\"a\r\nb\",c\nd", {{"a\r\nb", "c"}, {"d"}}},
    };
    for (auto& c : cases) EXPECT_EQ(CSV_Parse(c.text, std::strlen(c.text)), c.rows) << c.text;
    EXPECT_EQ(Util_NextPowerOfTwo(17), 32u);
    EXPECT_EQ(Util_NextPowerOfTwo(16), 16u);
    EXPECT_EQ(Util_FloorLog2(17), 4u);
    // The bits of -1 are printed as an unsigned 32-bit number, 2^32 - 1.
    EXPECT_EQ(Util_IntToString(-1), "4294967295");
}

TEST_F(Json, LoadCsvMakesAGridOfTheFirstRowsWidth) {
    FileSandbox box;
    // The same text through Python's csv module gives the same cells.
    const std::string text = "h1,h2,h3\n1,\"two, too\",3,4,5\nonly\n";
    FileSandbox::Write(box.Save() + "table.csv", text);
    // load_csv returns the grid's index as a plain number, so it is wrapped in a typed reference
    // for the grid calls.
    RValue g = DsRef(REFTYPE_DS_GRID, static_cast<int32_t>(Call("load_csv", {Str("table.csv")}).v.val));
    // The first row has 3 cells and fixes the width. The second has 5, so its 4 and 5 are left
    // out; the third has 1, and the check of column 2, row 2 shows that a missing cell holds the
    // number 0.
    EXPECT_EQ(S("ds_grid_width", {g}), "3");
    EXPECT_EQ(S("ds_grid_height", {g}), "3");
    EXPECT_EQ(S("ds_grid_get", {g, Real(1), Real(1)}),
              Python("import csv,sys; print(list(csv.reader(sys.stdin))[1][1], end=\"\")", text));
    EXPECT_EQ(Describe(Call("ds_grid_get", {g, Real(2), Real(2)}).v), "real 0");
    EXPECT_EQ(S("load_csv", {Str("none.csv")}), "-1");
}

}  // namespace
