// The OS and device built-ins and the other platforms' stubs as a game calls them: digests and
// Base64 against values computed apart, virtual key handles, the URL rules, the system queries
// and built-in variables, and the errors each refuses its arguments with.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Runner/Morrowbox.h"
#include "support/CallTable.h"
#include "support/ScriptGame.h"

namespace fs = std::filesystem;

namespace {

using calltable::N;
using calltable::S;
using calltable::V;

// An error may reach either the log or a dialog, so both are searched. In a dialog the text may be
// any part of the message.
bool Reported(const mbtest::GameRunResult& r, const std::string& text) {
    return r.Logged(text) || std::any_of(r.dialogs.begin(), r.dialogs.end(), [&](const std::string& d) {
               return d.find(text) != std::string::npos;
           });
}

std::string KernelVersion() {
    utsname name{};
    int major = 0, minor = 0;
    // Scanning stops after the second number, so a suffix on the release does not matter. The two
    // numbers are packed as major * 65536 + minor: 6.8 becomes 393224. If the release cannot be
    // read, the answer is -1.
    if (uname(&name) != 0 || std::sscanf(name.release, "%d.%d", &major, &minor) != 2) return "-1";
    return std::to_string(major * 65536 + minor);
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        // The old value is copied before setenv runs, because the pointer from getenv may no
        // longer hold after the variable is changed. m_had keeps a variable that was unset apart
        // from one that was empty, so the destructor knows whether to restore it or remove it.
        const char* old = getenv(name);
        m_had = old != nullptr;
        if (m_had) m_old = old;
        setenv(name, value, 1);
    }
    ~ScopedEnv() {
        if (m_had) setenv(m_name.c_str(), m_old.c_str(), 1);
        else unsetenv(m_name.c_str());
    }

private:
    std::string m_name, m_old;
    bool m_had = false;
};

TEST(OsBuiltinsGame, DigestsEncodingsQueriesAndStubs) {
    // Digests: hashlib's answers for the same bytes.
    const std::vector<calltable::Call> calls = {
        {"", "md5_string_utf8", {S("")}, "d41d8cd98f00b204e9800998ecf8427e"},
        {"", "md5_string_utf8", {S("abc")}, "900150983cd24fb0d6963f7d28e17f72"},
        {"", "md5_string_unicode", {S("abc")}, "ce1473cf80c6b3fda8e3dfc006adc315"},
        // A code point past 0xFFFF: its low 16 bits, then the bits above them.
        {"", "md5_string_unicode", {S("\xC3\xA9\xF0\x9F\x98\x80")}, "c24e3831d1c04a6fb9bbb5af7f877167"},
        // A sequence cut short at the end stops at the end.
        {"", "md5_string_unicode", {S("a\xE2\x82")}, "cdd217041167b09a9ff2cb034b134874"},
        {"", "sha1_string_utf8", {S("abc")}, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"", "sha1_string_unicode", {S("abc")}, "9f04f41a848514162050e3d68c1a7abb441dc2b5"},
        {"", "base64_encode", {S("hello")}, "aGVsbG8="},
        {"", "base64_decode", {S("aGVsbG8=")}, "hello"},
        {"", "base64_decode", {S("")}, ""},
        // Files: one written to the save area, one that is nowhere.
        {"f", "file_text_open_write", {S("d.txt")}},
        {"", "file_text_write_string", {V("f"), S("abc")}},
        {"", "file_text_close", {V("f")}},
        {"", "md5_file", {S("d.txt")}, "900150983cd24fb0d6963f7d28e17f72"},
        {"", "sha1_file", {S("d.txt")}, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"m", "md5_file", {S("nowhere.txt")}},
        {"", "string_length", {V("m")}, "0"},
        // Virtual keys: handles are places + 1, and a freed place is taken again first.
        {"", "virtual_key_add", {N(0), N(0), N(10), N(10), N(65)}, "1"},
        {"", "virtual_key_add", {N(20), N(0), N(10), N(10), N(66)}, "2"},
        {"", "virtual_key_delete", {N(1)}},
        {"", "virtual_key_add", {N(40), N(0), N(10), N(10), N(67)}, "1"},
        {"", "virtual_key_show", {N(2)}},
        {"", "virtual_key_hide", {N(2)}},
        // Queries.
        {"", "os_get_config", {}, "Default"},
        {"", "os_get_language", {}, "de"},
        {"", "os_get_region", {}, "AT"},
        {"", "url_get_domain", {N(0)}, "localhost"},
        {"", "device_get_tilt_x", {}, "0"},
        {"", "code_is_compiled", {}, "0"},
        {"", "os_is_paused", {}, "0"},
        {"", "device_mouse_raw_x", {N(11)}, "0"},
        {"i", "os_get_info", {}},
        {"", "ds_map_find_value", {V("i"), S("is64bit")}, "1"},
        {"u", "ds_map_find_value", {V("i"), S("udid")}},
        {"", "string_length", {V("u")}, "40"},
        {"", "ds_map_exists", {V("i"), S("video_adapter_description")}, "1"},
        {"", "ds_map_destroy", {V("i")}},
        {"t0", "get_timer", {}},
        {"t1", "get_timer", {}},
        // Nothing answers a cloud request: the id is the counter's, not advanced.
        {"c0", "cloud_string_save", {N(1), S("x")}},
        {"c1", "cloud_string_save", {S("y"), S("z")}},
        {"", "cloud_synchronise", {}},
        // Stubs of other platforms.
        {"", "achievement_login", {}, "0"},
        {"", "xboxone_get_user_count", {}, "-1"},
        {"", "switch_controller_acceleration", {N(1), N(2), N(3)}, "-1"},
        {"e", "extension_stubfunc_string", {}},
        {"", "typeof", {V("e")}, "string"},
        {"", "string_length", {V("e")}, "0"},
        {"", "win8_share_text", {S("a"), S("b"), S("c")}, "0"},
        {"", "uwp_appbar_enable", {N(1)}, "0"},
        {"", "analytics_event_ext", {S("level"), S("score"), N(3), S("trailing")}},
    };
    // The language and region rows expect "de" and "AT", so the locale has to be in place before
    // the game starts. The old value comes back when the test ends, also after a failed ASSERT.
    ScopedEnv lcAll("LC_ALL", "de_AT.UTF-8");
    // mkdtemp writes the name it chose over the X characters, so this has to be a writable array
    // and not a pointer to a literal. The new directory keeps the files written by the script
    // apart from other runs.
    char home[] = "/tmp/mbosbuiltinsXXXXXX";
    ASSERT_NE(mkdtemp(home), nullptr);
    mbtest::ScriptGame game;
    mbtest::Script& script = calltable::Append(game.Create(), calls);
    // These calls are appended after the table, so the variables that its rows filled are already
    // set when they are shown.
    script.Call("", "show_debug_message", {S("> timer {0} {1}"), V("t0"), V("t1")});
    script.Call("", "show_debug_message", {S("> cloud {0} {1}"), V("c0"), V("c1")});
    // Arguments are pushed last first: the format text goes on the stack last and becomes the
    // first argument. So {0} is os_type, {1} os_device, {2} os_browser and {3} os_version, the
    // reverse of the order they are pushed in.
    script.Raw("push.v builtin $os_version$\npush.v builtin $os_browser$\npush.v builtin $os_device$\n"
               "push.v builtin $os_type$\npush.s \"> vars {0} {1} {2} {3}\"\nconv.s.v\n"
               "call.i show_debug_message 5\npopz.v\n");
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().NoWindow().DataHome(home));
    EXPECT_EQ(r.exitCode, 0);
    calltable::Check(r, calls);
    const std::vector<std::string> lines = r.DebugMessages("> ");
    const auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
    // Microseconds of the runner's clock: running, and never going back.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        // The starting values make a line that does not parse fail. Equal times are accepted,
        // because both reads can fall within the same microsecond.
        double t0 = -1, t1 = -1;
        return std::sscanf(l.c_str(), "> timer %lf %lf", &t0, &t1) == 2 && t0 > 0 && t1 >= t0;
    }));
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        // The two defaults differ, so variables that were not filled in could not pass as equal
        // ids.
        int a = -1, b = -2;
        return std::sscanf(l.c_str(), "> cloud %d %d", &a, &b) == 2 && a == b;
    }));
    // The kernel version is worked out from the machine the test runs on, so the expected line is
    // not tied to one system.
    EXPECT_TRUE(has("> vars 0 -1 -1 " + KernelVersion()));
    // The table calls one stub of each of these two platforms, and each must log its notice
    // exactly once.
    EXPECT_EQ(std::count(r.lines.begin(), r.lines.end(), "Windows8 functionality not supported"), 1);
    EXPECT_EQ(std::count(r.lines.begin(), r.lines.end(), "Windows UWP functionality not supported"), 1);
    fs::remove_all(home);
}

TEST(OsBuiltinsGame, RefusedArgumentsAndUrls) {
    const struct {
        const char* what;
        std::function<void(mbtest::Script&)> calls;
        std::string report;
    } cases[] = {
        {"handle 0", [](mbtest::Script& s) { s.Call("", "virtual_key_show", {N(0)}); }, "Illegal virtual key handle"},
        {"handle 129", [](mbtest::Script& s) { s.Call("", "virtual_key_hide", {N(129)}); },
         "Illegal virtual key handle"},
        {"cloud file kinds", [](mbtest::Script& s) { s.Call("", "cloud_file_save", {N(1), N(2)}); },
         "Illegal argument type"},
        {"cloud kinds", [](mbtest::Script& s) { s.Call("", "cloud_string_save", {N(1), N(2)}); },
         "Illegal argument type"},
        {"cloud file missing", [](mbtest::Script& s) { s.Call("", "cloud_file_save", {S("gone.txt"), S("d")}); },
         "ERROR!!! :: Failed to open file: gone.txt"},
        {"url kind", [](mbtest::Script& s) { s.Call("", "url_open", {N(3)}); }, "Illegal argument type"},
        {"url file scheme", [](mbtest::Script& s) { s.Call("", "url_open", {S("FiLe:/etc/passwd")}); },
         "Requested URI protocol is not supported."},
        {"url javascript", [](mbtest::Script& s) { s.Call("", "url_open_ext", {S("JavaScript:alert(1)"), S("_blank")}); },
         "Requested URI protocol is not supported."},
        {"url no protocol", [](mbtest::Script& s) { s.Call("", "url_open", {S("C:notthere.txt")}); },
         "Protocol missing from URL. Should start with http, https, mailto etc or reference a saved or included file."},
        // Only schemes that name something off the machine reach the desktop's handler.
        {"url other scheme", [](mbtest::Script& s) { s.Call("r", "url_open", {S("ftp://example.org/x")}); },
         "url_open: cannot open \"ftp://example.org/x\": only http, https and mailto URLs are opened"},
        // Backslashes turn into slashes and doubled slashes shrink, but not the two after the colon.
        {"url slashes", [](mbtest::Script& s) { s.Call("r", "url_open", {S("ftp:\\\\example.org\\\\a//b///c")}); },
         "url_open: cannot open \"ftp://example.org/a/b/c\": only http, https and mailto URLs are opened"},
        {"network mode", [](mbtest::Script& s) { s.Call("", "os_is_network_connected", {N(4)}); },
         "os_is_network_connected called with unsupported attempt_connection parameter (4)"},
        {"analytics pair", [](mbtest::Script& s) { s.Call("", "analytics_event_ext", {S("e"), S("k"), N(1), N(2), N(3)}); },
         "malformed analytics parameter must be string, number pair"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a game of its own, so an error raised by one cannot stop or be mistaken
        // for another.
        mbtest::ScriptGame game;
        c.calls(game.Create());
        const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().NoWindow());
        EXPECT_TRUE(Reported(r, c.report)) << c.report;
    }
}

// A full table of virtual keys gives -1, and every stub name is a built-in of its own.
TEST(OsBuiltinsGame, FullKeyTableAndOneEntryPerName) {
    mbtest::ScriptGame game;
    mbtest::Script& script = game.Create();
    // Each call overwrites k, so only the last handle is kept. As handles are places + 1, it has
    // to be 128 when all the places were free at the start.
    for (int i = 0; i < 128; ++i) script.Call("k", "virtual_key_add", {N(i), N(0), N(1), N(1), N(65)});
    script.Call("", "show_debug_message", {S("> last {0}"), V("k")});
    // This is the 129th key. It must be answered with -1, not with an error and not by reusing a
    // place that is taken.
    script.Call("k", "virtual_key_add", {N(0), N(0), N(1), N(1), N(65)});
    script.Call("", "show_debug_message", {S("> full {0}"), V("k")});
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().NoWindow());
    const std::vector<std::string> lines = r.DebugMessages("> ");
    // Whole lines are compared, so a handle such as 1280 could not pass for 128.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "> last 128"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "> full -1"), lines.end());

    // The function table has to be filled before the loop below walks it.
    InitQELFunctions();
    std::set<std::string> names;
    for (int32_t i = 0; i < Function_Count(); ++i) {
        const char* name = nullptr;
        BuiltinFn implementation = nullptr;
        int32_t count = 0;
        Function_GetEntry(i, &name, &implementation, &count);
        // The name is checked first because building a std::string from a null pointer is
        // undefined. ASSERT ends the test there, where EXPECT would go on to the insert.
        ASSERT_NE(name, nullptr);
        // The set refuses a name it already holds and reports that in second, so a duplicate is
        // named at the moment its second row is reached.
        EXPECT_TRUE(names.insert(name).second) << name << " is registered twice";
    }
    // The loop would also pass if these stubs were not registered at all, so two long names are
    // looked up to show that their families are in the table.
    EXPECT_EQ(names.count("xboxlive_chat_set_communication_relationship"), 1u);
    EXPECT_EQ(names.count("uwp_device_touchscreen_available"), 1u);
}

}  // namespace
