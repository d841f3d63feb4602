// The buffer built-ins as game code calls them, the table behind them, files, digests checked
// against the system's tools, compression checked against Python's zlib, and asynchronous saves
// and loads.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "Files/Buffer/Buffer_Async.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Buffer/Values/IBuffer.h"
#include "Files/Function/BuiltinFixture.h"
#include "Files/Function/Function_Buffer.h"
#include "Files/Function/Function_Zip.h"
#include "Files/IO/Base/LoadSave.h"
#include "Files/Support/Values/Support_Data_Structures.h"
#include "Files/Support/Values/Support_DsContainers.h"
#include "support/FileSandbox.h"

namespace {

using fntest::Value;

// Calls the buffer and zip built-ins by name, the way a script would, and compares their printed
// results, raised messages and side effects with expected text. The fixtures register the
// functions and empty the shared buffer table around each test, so ids can be predicted. Expected
// values come from constants worked out by hand or from system tools run on a file holding the
// same bytes. Asynchronous calls only queue a request, and the tests run the newest one
// themselves, on their own thread, before looking at its outcome. The tests share process-wide
// state, namely the table, the request list and the inflate limit, so whatever a test changes
// there must be put back.
class BufferBuiltins : public fntest::BuiltinFixture {
protected:
    // The table is emptied after registration because several tests count on the first buffer they
    // create having id 0.
    void SetUp() override {
        BuiltinFixture::SetUp();
        Function_Buffer_Register();
        FreeAllBuffers();
    }
    // Queued requests go before the buffers, since a pending load holds a reference on its target
    // and a referenced buffer refuses deletion by script. The base fixture goes last because it
    // was set up first.
    void TearDown() override {
        BufferAsync_Reset();
        AsyncRequest_FreeAll();
        FreeAllBuffers();
        FreeAllDataStructures();
        BuiltinFixture::TearDown();
    }
    // A buffer holding the bytes, used size included.
    Value Make(const std::string& bytes, int32_t type = BUFFER_FIXED, int32_t alignment = 1) {
        // The bytes are copied straight into the block instead of being written with buffer_write,
        // so neither the cursor nor the used size follows them. The used size is therefore set by
        // hand, otherwise Contents would return an empty string.
        Value b = Call("buffer_create", {static_cast<int>(bytes.size()), type, alignment});
        IBuffer* buffer = Buffer_Get(b.v.v32);
        std::copy(bytes.begin(), bytes.end(), buffer->m_data);
        buffer->m_usedSize = static_cast<int32_t>(bytes.size());
        return b;
    }
    // The length is the used size, not the capacity, so a grow buffer's spare bytes stay out.
    // Passing it explicitly also keeps zero bytes inside the data.
    static std::string Contents(const Value& b) {
        IBuffer* buffer = Buffer_Get(b.v.v32);
        return std::string(reinterpret_cast<char*>(buffer->m_data), static_cast<size_t>(buffer->m_usedSize));
    }
};

// Output of a shell command, trailing line end dropped.
std::string Shell(const std::string& command) {
    std::string out;
    // If the command cannot be started the result is an empty string, which then fails the
    // caller's comparison instead of ending the run.
    if (FILE* p = popen(command.c_str(), "r")) {
        char chunk[256];
        while (size_t n = fread(chunk, 1, sizeof chunk, p)) out.append(chunk, n);
        pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// The loop takes ids 0 to 32, so the next buffer is 33. With 34 buffers alive the capacity has to
// be at least 64. Deleting number 5 leaves the only gap below 34, which the last create must fill.
TEST_F(BufferBuiltins, IdsStartAtZeroReuseTheLowestAndTheTableDoubles) {
    std::vector<Value> buffers;
    for (int i = 0; i < 33; ++i) buffers.push_back(Call("buffer_create", {1, BUFFER_FIXED, 1}));
    EXPECT_EQ(S("buffer_create", {1, BUFFER_FIXED, 1}), "ref buffer 33");
    EXPECT_EQ(fntest::Show(buffers[0]), "ref buffer 0");
    EXPECT_EQ(fntest::Show(buffers[32]), "ref buffer 32");
    EXPECT_GE(Buffer_Capacity(), 64);
    Call("buffer_delete", {buffers[5]});
    EXPECT_EQ(S("buffer_exists", {buffers[5]}), "false");
    EXPECT_EQ(Raises("buffer_delete", {buffers[5]}), "");  // an empty slot is nothing to delete
    EXPECT_EQ(S("buffer_create", {1, BUFFER_FIXED, 1}), "ref buffer 5");
}

TEST_F(BufferBuiltins, ArgumentErrors) {
    struct Case {
        const char* name;
        std::vector<Value> args;
        std::string message;
    };
    // This is the only live buffer in the test, with id 0, so 7 and 9 below name nothing. It holds
    // two bytes, too few for the four-byte read.
    Value fixed = Make("ab");
    // The limit quoted in the buffer_tell message is read while this list is built. It still holds
    // when the case runs because the buffer_create cases are refused and so cannot enlarge the
    // table. The stride case has both a negative size and a missing destination, and shows that
    // the size is reported first.
    const std::vector<Case> cases = {
        {"buffer_create", {-1, 0, 1}, "buffer_create: Illegal size -1"},
        {"buffer_create", {4, 0, 0}, "buffer_create: Illegal alignment size 0"},
        {"buffer_create", {4, 0, 1025}, "buffer_create: Illegal alignment size 1025"},
        {"buffer_create", {4, 9, 1},
         "Unknown buffer type, should be one of buffer_fixed, buffer_grow, buffer_wrap, buffer_fast, buffer_vbuffer"},
        {"buffer_write", {7, BUFFER_U8, 1}, "Illegal Buffer Index 7"},
        {"buffer_tell", {-1},
         "buffer_tell argument 1 invalid reference to (buffer) - requested -1 max is " + std::to_string(Buffer_Capacity())},
        {"buffer_read", {fixed, BUFFER_U32}, "Attempting to read from outside the buffer, returning 0"},
        {"buffer_copy", {fixed, 0, 1, fixed, 0}, "Source and Destination buffers can't be the same"},
        {"buffer_copy", {9, 0, 1, fixed, 0}, "Illegal Source Buffer Index 9"},
        {"buffer_copy", {fixed, 0, 1, 9, 0}, "Illegal Destination Buffer Index 9"},
        {"buffer_copy_stride", {fixed, 0, -1, 1, 1, 9, 0, 1}, "Size cannot be a negative number"},
        {"buffer_set_used_size", {fixed, -2}, "Illegal size passed to buffer_set_used_size -2"},
        {"buffer_resize", {fixed, -2}, "buffer_resize: Illegal size -2"},
        {"buffer_compress", {9, 0, -1}, "Error in buffer_compress(): Illegal Buffer Index"},
        {"buffer_get_surface", {fixed, 3, 0}, "surface does not exist 3"},
    };
    // The name is attached to each check because a failure inside the loop would otherwise not say
    // which case broke.
    for (const Case& c : cases) EXPECT_EQ(Raises(c.name, c.args), c.message) << c.name;
}

TEST_F(BufferBuiltins, QuietQueriesAndResults) {
    Value fast = Call("buffer_create", {2, BUFFER_FAST, 1});
    // An alignment of 1024 is accepted, as the limit in the error test is 1024, yet the buffer
    // ends up with alignment 1.
    Value grow = Call("buffer_create", {0, BUFFER_GROW, 1024});
    EXPECT_EQ(S("buffer_get_alignment", {grow}), "1");
    EXPECT_EQ(S("buffer_exists", {fntest::Undef()}), "false");
    EXPECT_EQ(S("buffer_exists", {fast}), "true");
    // A numeric string is converted to an id. Here "1" finds the grow buffer, the second one
    // created.
    EXPECT_EQ(S("buffer_exists", {"1"}), "true");
    // An array cannot name a buffer, and the query answers -1 where other built-ins raise an
    // error.
    EXPECT_EQ(S("buffer_get_type", {fntest::Array({1})}), "-1");
    EXPECT_EQ(S("buffer_get_type", {fast}), "3");
    EXPECT_EQ(S("buffer_read", {fast, BUFFER_U16}), "0");  // the fast buffer's refusal is silent
    // An offset before the start reads nothing, so the result keeps its undefined value.
    EXPECT_EQ(S("buffer_peek", {grow, -1, BUFFER_U8}), "undefined");
    EXPECT_EQ(S("buffer_sizeof", {BUFFER_F64}), "8");
    EXPECT_EQ(S("buffer_sizeof", {BUFFER_STRING}), "0");
    EXPECT_EQ(S("buffer_get_address", {grow}), "ptr");
    Call("buffer_write", {grow, BUFFER_U32, 5});
    EXPECT_EQ(S("buffer_tell", {grow}), "4");
    // Unsigned 32-bit elements come back as int64 because their upper half does not fit a signed
    // 32-bit integer. The peek takes its own offset, so the cursor at 4 does not matter.
    EXPECT_EQ(S("buffer_peek", {grow, 0, BUFFER_U32}), "int64 5");
    // The write left both cursor and used size at 4. In that state a request for 1 does not lower
    // the used size.
    Call("buffer_set_used_size", {grow, 1});
    EXPECT_EQ(Buffer_Get(grow.v.v32)->m_usedSize, 4);
    // The last argument counts bytes, not elements. The block holds 05 00 00 00 from the write, so
    // two bytes of 9 give 09 09 00 00. The expected string needs its explicit length because of
    // the zeros.
    Call("buffer_fill", {grow, 0, BUFFER_U8, 9, 2});
    EXPECT_EQ(Contents(grow), std::string("\x09\x09\x00\x00", 4));
}

TEST_F(BufferBuiltins, CopyStride) {
    Value src = Make("abcdef");
    Value dst = Make(std::string(8, '.'));
    // The arguments after the source are offset, block size, stride and count, then destination,
    // offset and stride. Blocks "ab" at 0 and "de" at 3 land at 1 and 5.
    Call("buffer_copy_stride", {src, 0, 2, 3, 2, dst, 1, 4});
    EXPECT_EQ(Contents(dst), ".ab..de.");
    Value small = Make("....");
    // The three blocks are "ab", "cd" and "ef", aimed at 0, 3 and 6. Only the "c" of the second
    // fits in four bytes.
    Call("buffer_copy_stride", {src, 0, 2, 2, 3, small, 0, 3});  // stops at the first byte past the end
    EXPECT_EQ(Contents(small), "ab.c");
    // A count of 0 copies nothing, so the bytes of the previous step remain.
    Call("buffer_copy_stride", {src, 0, 2, 2, 0, small, 0, 3});
    EXPECT_EQ(Contents(small), "ab.c");
    Value grow = Call("buffer_create", {0, BUFFER_GROW, 1});
    // A negative source offset counts from the end, so -2 of six bytes means 4. Source stride 0
    // repeats "ef", and the destination stride of 2 places the copies side by side while the
    // buffer grows.
    Call("buffer_copy_stride", {src, -2, 2, 0, 2, grow, 0, 2});
    EXPECT_EQ(Contents(grow), "efef");
    // A source of no bytes with a negative offset copies nothing.
    Value empty = Call("buffer_create", {0, BUFFER_WRAP, 1});
    Value wrap = Make("xyz", BUFFER_WRAP);
    Call("buffer_copy_stride", {empty, -3, 2, 1, 4, wrap, -1, 1});
    EXPECT_EQ(Contents(wrap), "xyz");
    // A million blocks into three bytes must finish and must not enlarge the buffer. The content
    // is left unchecked.
    Call("buffer_copy_stride", {src, 0, 2, 1, 1000000, wrap, -1, 5});
    EXPECT_EQ(Buffer_Get(wrap.v.v32)->m_size, 3);
}

TEST_F(BufferBuiltins, DigestsMatchTheSystemTools) {
    mbtest::FileSandbox box;
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 random(7);
    std::string bytes(1000, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    const std::string path = box.Temp() + "digest.bin";
    mbtest::FileSandbox::Write(path, bytes);
    Value b = Make(bytes);
    // A size of -1 takes the range up to the end of the buffer. Show puts quotes around strings,
    // hence the quotes added to the tool's output.
    EXPECT_EQ(fntest::Show(Call("buffer_md5", {b, 0, -1})), "'" + Shell("md5sum " + path + " | cut -d' ' -f1") + "'");
    EXPECT_EQ(fntest::Show(Call("buffer_sha1", {b, 0, -1})),
              "'" + Shell("openssl dgst -sha1 -r " + path + " | cut -d' ' -f1") + "'");
    // buffer_crc32 returns the checksum without the final inversion that zlib applies. The XOR
    // undoes zlib's inversion so that the two agree.
    const std::string crc = Shell("python3 -c \"import zlib,sys; print(zlib.crc32(open(sys.argv[1],'rb').read()) ^ 0xFFFFFFFF)\" " + path);
    EXPECT_EQ(S("buffer_crc32", {b, 0, -1}), crc);

    Value abc = Make("abc");
    // The usual CRC-32 of "abc" is 891568578, and 4294967295 - 891568578 = 3403398717.
    EXPECT_EQ(S("buffer_crc32", {abc, 0, 3}), "3403398717");
    EXPECT_EQ(S("buffer_md5", {abc, 0, 3}), "'900150983cd24fb0d6963f7d28e17f72'");
    EXPECT_EQ(S("buffer_sha1", {abc, 0, 3}), "'a9993e364706816aba3e25717850c26c9cd0d89d'");

    // Capacity ranges: clamped on a fixed buffer, around the end of a wrap buffer, zeros of a
    // grow buffer's unused capacity included.
    const std::string sixteen = bytes.substr(0, 16);
    // From offset 10 only six of the sixteen bytes remain, so a request for 100 must digest the
    // same bytes as the file holding that tail.
    Value fixed = Make(sixteen);
    mbtest::FileSandbox::Write(path, sixteen.substr(10));
    EXPECT_EQ(fntest::Show(Call("buffer_md5", {fixed, 10, 100})), "'" + Shell("md5sum " + path + " | cut -d' ' -f1") + "'");
    Value wrap = Make(sixteen, BUFFER_WRAP);
    std::string around;
    // Builds by index what a wrap buffer should deliver: bytes 10 to 15, then 0 to 15 over and
    // over until 100 are taken.
    for (int i = 0; i < 100; ++i) around += sixteen[(10 + i) % 16];
    mbtest::FileSandbox::Write(path, around);
    EXPECT_EQ(fntest::Show(Call("buffer_md5", {wrap, 10, 100})), "'" + Shell("md5sum " + path + " | cut -d' ' -f1") + "'");
    // Nothing has been written, so the used size is 0, but the digest must still cover the eight
    // zero bytes of capacity.
    Value grow = Call("buffer_create", {8, BUFFER_GROW, 1});
    mbtest::FileSandbox::Write(path, std::string(8, '\0'));
    EXPECT_EQ(fntest::Show(Call("buffer_sha1", {grow, 0, -1})),
              "'" + Shell("openssl dgst -sha1 -r " + path + " | cut -d' ' -f1") + "'");
    Value none = Call("buffer_create", {0, BUFFER_WRAP, 1});
    // With no bytes to process the checksum keeps its starting value 0xFFFFFFFF, again without the
    // final inversion. MD5 gives undefined here instead of the digest of empty input.
    EXPECT_EQ(S("buffer_crc32", {none, 5, 10}), "4294967295");
    EXPECT_EQ(S("buffer_md5", {none, 5, 10}), "undefined");
}

TEST_F(BufferBuiltins, Base64BothWays) {
    EXPECT_EQ(S("buffer_base64_encode", {Make("ab"), 0, -1}), "'YWI='");
    EXPECT_EQ(S("buffer_base64_encode", {Make("abc"), 0, -1}), "'YWJj'");
    // Offset 2 and size 2 select "cd".
    EXPECT_EQ(S("buffer_base64_encode", {Make("abcdef"), 2, 2}), "'Y2Q='");
    struct Case {
        const char* text;
        std::string bytes;
    };
    // Missing padding is accepted, and decoding stops at the first character outside the alphabet.
    // "YW" carries 12 bits, of which the first 8 make "a" and the other 4 are dropped, so the "j"
    // after the star adds nothing.
    const std::vector<Case> cases = {{"YWJjZGVm", "abcdef"}, {"YQ==", "a"}, {"YQ", "a"}, {"YW*j", "a"}};
    for (const Case& c : cases) {
        Value b = Call("buffer_base64_decode", {c.text});
        // A failed decode returns -1 instead of a reference, and Contents would then look up a
        // buffer that does not exist. The assertion stops the test before that.
        ASSERT_EQ(b.v.kind, VALUE_REF) << c.text;
        EXPECT_EQ(Contents(b), c.bytes) << c.text;
    }
    EXPECT_EQ(S("buffer_base64_decode", {""}), "-1");
    Value into = Make("........");
    // The three decoded bytes overwrite positions 2 to 4 and leave the rest of the buffer alone.
    Call("buffer_base64_decode_ext", {into, "YWJj", 2});
    EXPECT_EQ(Contents(into), "..abc...");
}

TEST_F(BufferBuiltins, CompressionAgreesWithZlib) {
    mbtest::FileSandbox box;
    std::string text;
    for (int i = 0; i < 500; ++i) text += "line " + std::to_string(i % 37) + "\n";
    // Alignment 4 is chosen so that the checks below can tell an inherited alignment from the
    // usual 1. The compressed buffer takes over both type and alignment from its source.
    Value grow = Make(text, BUFFER_GROW, 4);
    Value packed = Call("buffer_compress", {grow, 0, -1});
    ASSERT_EQ(packed.v.kind, VALUE_REF);
    IBuffer* p = Buffer_Get(packed.v.v32);
    EXPECT_EQ(p->m_type, BUFFER_GROW);
    EXPECT_EQ(p->m_alignment, 4);
    EXPECT_EQ(p->m_cursor, 0);
    // The file sits in the save area so that buffer_load can later find it by its bare name.
    const std::string path = box.Save() + "packed.z";
    mbtest::FileSandbox::Write(path, Contents(packed));
    // Python reports only the length of what it unpacked. The content is compared by the round
    // trip that follows.
    EXPECT_EQ(Shell("python3 -c \"import zlib,sys; sys.stdout.write(str(len(zlib.decompress(open(sys.argv[1],'rb').read()))))\" " + path),
              std::to_string(text.size()));
    Value back = Call("buffer_decompress", {packed});
    EXPECT_EQ(Contents(back), text);

    // A stream made by Python inflates here.
    Shell("python3 -c \"import zlib,sys; open(sys.argv[1],'wb').write(zlib.compress(b'xyz'*1000, 9))\" " + path);
    // The same path has been overwritten by Python's stream, so this load does not see the bytes
    // compressed above.
    Value loaded = Call("buffer_load", {"packed.z"});
    ASSERT_EQ(loaded.v.kind, VALUE_REF);
    std::string xyz;
    for (int i = 0; i < 1000; ++i) xyz += "xyz";
    EXPECT_EQ(Contents(Call("buffer_decompress", {loaded})), xyz);

    Value fast = Make("hello hello hello", BUFFER_FAST);
    // The source cursor is put at 0 explicitly, so the end position checked below belongs to the
    // result alone. A fast result has its cursor at its end, whereas the grow result above starts
    // at 0.
    Buffer_Get(fast.v.v32)->m_cursor = 0;
    Value fastPacked = Call("buffer_compress", {fast, 0, -1});
    IBuffer* fp = Buffer_Get(fastPacked.v.v32);
    EXPECT_EQ(fp->m_type, BUFFER_FAST);
    EXPECT_EQ(fp->m_cursor, fp->m_size);

    mbtest::LogCapture log;
    EXPECT_EQ(S("buffer_decompress", {Make("not a zlib stream")}), "-1");
    EXPECT_TRUE(log.Contains("inflate failed with error:"));
    // Four bytes of capacity but none in use count as nothing to compress, unlike the digests,
    // which include unused capacity.
    EXPECT_EQ(S("buffer_compress", {Call("buffer_create", {4, BUFFER_GROW, 1}), 0, -1}), "-1");

    // Inflation stops at the limit instead of following a bomb.
    const int64_t saved = Buffer_GetInflateLimit();
    // The limit becomes 65536 bytes, while the input below unpacks to 1048576. The setting
    // outlives the test, so it is restored at the end, and the checks in between are EXPECTs that
    // do not return early.
    Buffer_SetInflateLimit(1 << 16);
    Value bomb = Make(std::string(1 << 20, 'z'));
    Value bombPacked = Call("buffer_compress", {bomb, 0, -1});
    EXPECT_EQ(S("buffer_decompress", {bombPacked}), "-1");
    // Output that grows the block several times over, up to the limit exactly and one byte past it.
    std::string pattern;
    // Multiplying by 7919 scatters the numbers, so the text does not shrink to almost nothing as a
    // run of one letter does. The loop may overshoot, and the resize cuts it to exactly 65536
    // bytes.
    for (int i = 0; pattern.size() < (1u << 16); ++i) pattern += std::to_string(i * 7919 % 1000) + ",";
    pattern.resize(1 << 16);
    EXPECT_EQ(Contents(Call("buffer_decompress", {Call("buffer_compress", {Make(pattern), 0, -1})})), pattern);
    // One byte more makes 65537, and the result must be -1, not a shortened buffer.
    EXPECT_EQ(S("buffer_decompress", {Call("buffer_compress", {Make(pattern + "!"), 0, -1})}), "-1");
    Buffer_SetInflateLimit(saved);
}

TEST_F(BufferBuiltins, SaveAndLoadFiles) {
    mbtest::FileSandbox box;
    Value b = Make("0123456789");
    // The capacity stays 10, so the saved file shows whether saving follows the used size. It must
    // end at "7".
    Buffer_Get(b.v.v32)->m_usedSize = 8;
    EXPECT_EQ(S("buffer_save", {b, "all.bin"}), "0");
    EXPECT_EQ(mbtest::FileSandbox::Read(box.Save() + "all.bin"), "01234567");
    // From offset 5 only three used bytes are left, so the size of 100 is cut to 3.
    Call("buffer_save_ext", {b, "part.bin", 5, 100});
    EXPECT_EQ(mbtest::FileSandbox::Read(box.Save() + "part.bin"), "567");
    Call("buffer_save", {Call("buffer_create", {4, BUFFER_GROW, 1}), "empty.bin"});
    EXPECT_EQ(mbtest::FileSandbox::Read(box.Save() + "empty.bin"), "");

    Value loaded = Call("buffer_load", {"all.bin"});
    EXPECT_EQ(Contents(loaded), "01234567");
    EXPECT_EQ(Buffer_Get(loaded.v.v32)->m_size, 8);
    // This file exists only in the game's own folder, so the load has to look beyond the save
    // area.
    mbtest::FileSandbox::Write(box.Game() + "shipped.bin", "game");
    EXPECT_EQ(Contents(Call("buffer_load", {"shipped.bin"})), "game");
    Value four = Make("....");
    // The file has eight bytes, but from offset 2 a fixed buffer of four has room for "01" only.
    Call("buffer_load_ext", {four, "all.bin", 2});
    EXPECT_EQ(Contents(four), "..01");
    // Reading starts at file position 6, where two of the five requested bytes exist. They replace
    // the first two and leave the "01" of the previous load.
    Call("buffer_load_partial", {four, "all.bin", 6, 5, 0});
    EXPECT_EQ(Contents(four), "6701");
    // Offset 9 is beyond the four bytes, so nothing is stored and the buffer does not grow.
    Call("buffer_load_ext", {four, "all.bin", 9});
    EXPECT_EQ(Contents(four), "6701");

    mbtest::LogCapture log;
    EXPECT_EQ(S("buffer_load", {"missing.bin"}), "-1");
    EXPECT_TRUE(log.Contains("ERROR!!! :: Failed to open file: missing.bin for buffer_load()"));
    // A URL is answered with -1, the same as a missing file.
    EXPECT_EQ(S("buffer_load", {"http://example.com/x"}), "-1");
}

// The request the last asynchronous call made, run as the pump runs it; its event map's status.
double RunLatestRequest() {
    // The head of the list is the newest request, so this must run before another asynchronous
    // call is made. The results -100 for no request and -200 for no status cannot be confused with
    // the statuses 0 and 1.
    AsyncRequest* r = AsyncRequest_Head();
    if (r == nullptr) return -100;
    r->pollCallback(r);
    int32_t map = -1;
    // The callback stores the id of a newly filled event map in map. This function then owns that
    // map and destroys it below.
    EXPECT_EQ(r->eventCallback(r, r->userData, &map), 72);
    RValue key = mbtest::String("status");
    const DsMapNode* node = FindDsMap(map) ? FindDsMap(map)->FindKey(key) : nullptr;
    RValue_Free(&key);
    // The number is copied out now because the node disappears together with the map.
    const double result = node ? node->value.val : -200;
    {
        // The request list is changed under this mutex. The inner block releases it before the map
        // and the request are destroyed, and the request is unlinked first so that the list never
        // points at freed memory.
        CMutexLock hold(HttpMutex());
        AsyncRequest_Unlink(r, nullptr);
    }
    DestroyDsMap(map);
    delete r;
    return result;
}

TEST_F(BufferBuiltins, AsynchronousSavesLoadsAndGroups) {
    mbtest::FileSandbox box;
    Value b = Make("payload");
    EXPECT_GE(Call("buffer_save_async", {b, "one.bin", 0, -1}).v.val, 0);
    Call("buffer_delete", {b});  // the bytes were copied when queued
    EXPECT_EQ(RunLatestRequest(), 1);
    // Outside a group the file goes into a folder named "default". The load below finds it again
    // by its bare name.
    EXPECT_EQ(mbtest::FileSandbox::Read(box.Save() + "default/one.bin"), "payload");

    Value into = Make("....");
    EXPECT_GE(Call("buffer_load_async", {into, "one.bin", 2, -1}).v.val, 0);
    // The queued load will write into this buffer later, so it holds a reference until the request
    // has run. The count is back at 0 afterwards.
    EXPECT_EQ(Raises("buffer_delete", {into}), "Cannot delete buffer, it's in use by 1 others");
    EXPECT_EQ(RunLatestRequest(), 1);
    EXPECT_EQ(Contents(into), "..pa");
    EXPECT_EQ(Buffer_Get(into.v.v32)->m_refCount, 0);
    EXPECT_GE(Call("buffer_load_async", {into, "nowhere.bin", 0, -1}).v.val, 0);
    // A missing file shows up only when the request runs: the call itself still returns an id, the
    // status is 0 and the bytes stay as they were.
    EXPECT_EQ(RunLatestRequest(), 0);
    EXPECT_EQ(Contents(into), "..pa");

    Value x = Make("x"), y = Make("y");
    Call("buffer_async_group_begin", {"slot1"});
    EXPECT_EQ(Raises("buffer_async_group_begin", {"slot2"}), "only one buffer group at a time");
    // Inside a group the calls only collect entries and return -1. The id comes from
    // buffer_async_group_end, which queues one request for both files.
    EXPECT_EQ(S("buffer_save_async", {x, "x.bin", 0, -1}), "-1");
    EXPECT_EQ(S("buffer_save_async", {y, "y.bin", 0, -1}), "-1");
    // The refused load does not spoil the group, whose two saves are still carried out below. The
    // refused "slot2" likewise leaves "slot1" open.
    EXPECT_EQ(Raises("buffer_load_async", {y, "y.bin", 0, -1}), "mixing async save and loads in the same group");
    EXPECT_GE(Call("buffer_async_group_end", {}).v.val, 0);
    EXPECT_EQ(RunLatestRequest(), 1);
    EXPECT_EQ(mbtest::FileSandbox::Read(box.Save() + "slot1/x.bin"), "x");
    EXPECT_EQ(mbtest::FileSandbox::Read(box.Save() + "slot1/y.bin"), "y");
    EXPECT_EQ(Raises("buffer_async_group_end", {}), "no matching buffer_group_begin");
    EXPECT_EQ(Raises("buffer_async_group_begin", {"a b"}), "Group name should not contain whitespace or slash characters.");

    // Loads of a group may not mix the game's files with saved ones; the references go back.
    mbtest::FileSandbox::Write(box.Game() + "shipped.bin", "s");
    Call("buffer_async_group_begin", {"g"});
    Call("buffer_load_async", {x, "shipped.bin", 0, -1});
    Call("buffer_load_async", {y, "other.bin", 0, -1});
    EXPECT_EQ(Raises("buffer_async_group_end", {}), "Do not mix buffer loads from bundle and savedata in one group.");
    // The error must also close the group, or no later group could begin. The reference taken on x
    // for its load has to be dropped too.
    EXPECT_FALSE(BufferAsync_GroupOpen());
    EXPECT_EQ(Buffer_Get(x.v.v32)->m_refCount, 0);

    EXPECT_EQ(S("buffer_async_group_option", {"showdialog", fntest::Bool(true)}), "1");
    EXPECT_EQ(S("buffer_async_group_option", {"saveslotsize", 100}), "0");
    mbtest::LogCapture log;
    EXPECT_EQ(S("buffer_async_group_option", {"colour", 1}), "0");
    EXPECT_TRUE(log.Contains("unknown option colour passed to F_BUFFER_Async_Group_Option"));
    // A relocation folder outside the game's areas is refused.
    Call("buffer_async_group_option", {"temprloc", "/"});
    // Had "/" been taken as a writable folder, this absolute path would match.
    EXPECT_FALSE(PermittedPathList_Matches(PermittedPaths::Writable, "/etc/passwd"));
}

class ZipBuiltins : public BufferBuiltins {
protected:
    void SetUp() override {
        BufferBuiltins::SetUp();
        Function_Zip_Register();
    }
    // The test below leaves a save unfinished on one of its zip objects, so saves are ended before
    // the objects are freed. The queued requests are then dropped by the base fixture.
    void TearDown() override {
        Zip_EndAllSaves();
        for (CManagedObject* o : made) FreeManagedObject(o);
        BufferBuiltins::TearDown();
    }
    Value NewZip(std::vector<Value> args = {}) {
        Value z = Call("zip_create", std::move(args));
        // Only real objects are recorded, because a call that yields something else leaves nothing
        // to free.
        if (z.v.kind == VALUE_OBJECT) made.push_back(z.v.obj);
        return z;
    }
    std::vector<CManagedObject*> made;
};

TEST_F(ZipBuiltins, ArgumentAndStateErrors) {
    Value z = NewZip({3});
    // Calls with fewer arguments than registered arrive padded with undefined.
    EXPECT_EQ(Raises("zip_add_file", {z, "a"}), "zip_add_file() - third argument should be path to source file");
    EXPECT_EQ(Raises("zip_add_file", {7, "a", "b"}), "zip_add_file() - first argument should be zip file object");
    EXPECT_EQ(Raises("zip_add_file", {z, 1, "b"}),
              "zip_add_file() - second argument should be path to destination location in zip file");
    EXPECT_EQ(Raises("zip_add_file", {z, "a", 2}), "zip_add_file() - third argument should be path to source file");
    // A third argument is an error for zip_save, while zip_add_file accepts a superfluous fourth
    // one further down.
    EXPECT_EQ(Raises("zip_save", {z, "a.zip", 1}), "zip_save() - wrong number of arguments passed to function");
    EXPECT_EQ(Raises("zip_save", {fntest::Undef(), "x.zip"}), "zip_save() - first argument should be zip file object");
    EXPECT_EQ(Raises("zip_save", {z, 5}), "zip_save() - second argument should be output path");
    // Nothing to put in the archive: no save starts and no event follows.
    EXPECT_EQ(S("zip_save", {z, "empty.zip"}), "-1");
    EXPECT_EQ(AsyncRequest_Head(), nullptr);

    mbtest::FileSandbox box;
    mbtest::FileSandbox::Write(box.Save() + "in.txt", "in");
    EXPECT_EQ(S("zip_add_file", {z, "in.txt", "in.txt", 9}), "0");
    // This request is deliberately never run. The archive therefore stays in its saving state,
    // which the next two errors depend on.
    const Value id = Call("zip_save", {z, "out.zip"});
    EXPECT_GE(id.v.val, 0);
    EXPECT_EQ(Raises("zip_save", {z, "out.zip"}),
              "zip_save() - can't trigger save as a save of the specified zip file is currently in progress");
    EXPECT_EQ(Raises("zip_add_file", {z, "b", "c"}),
              "zip_add_file() - can't add new file as specified zip file is currently being saved");

    Value other = NewZip();
    // The second archive is empty and would normally give -1, so the raised message shows that the
    // open group is checked first. The group stays open until TearDown resets the asynchronous
    // state.
    Call("buffer_async_group_begin", {"g"});
    EXPECT_EQ(Raises("zip_save", {other, "o.zip"}),
              "zip_save() not supported within buffer_async_group_begin()/buffer_async_group_end() block");
    EXPECT_EQ(Raises("zip_unzip_async", {"a.zip", "d/"}),
              "zip_unzip_async() not supported within buffer_async_group_begin()/buffer_async_group_end() block");

    mbtest::LogCapture log;
    // A bad compression level is logged, not raised. Creating through NewZip still makes sure that
    // a returned object is freed.
    NewZip({-1});
    EXPECT_TRUE(log.Contains("compression level must be between 0 and 9 but specified value was -1"));
}

}  // namespace
