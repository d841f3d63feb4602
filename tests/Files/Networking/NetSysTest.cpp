// The layer under the sockets: names to addresses, addresses to text, the link-local interface
// list and the error lines.
#include <gtest/gtest.h>

#include <cerrno>
#include <netdb.h>

#include <chrono>
#include <thread>

#include "Files/Networking/Winsock/xqSocketM.h"
#include "Host/Net/Host_NetFake.h"
#include "support/FileSandbox.h"
#include "support/LoadProof.h"

namespace {

// Runs the NetSys functions against a FakeNet, so the resolver answers and interface lists come
// from the test and not from the machine. The fixture installs the fake before each test and
// removes it afterwards. A test first fills in the fake's state, then calls NetSys and compares
// text, return values or captured log lines. The byte arrays give two global and two link-local
// IPv6 addresses that differ in their last byte, so an expected text tells which one was picked.
const uint8_t kV6Doc[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x42};
const uint8_t kV6Doc2[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x43};
const uint8_t kLinkLocal[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};
const uint8_t kLinkLocal2[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02};

// Turns a failed conversion into "<failed>", so a comparison with an expected address shows the
// failure instead of reading an unset buffer.
std::string Text(const NetAddress& a) {
    char text[128];
    return NetSys_AddressToText(a, text, sizeof text) ? text : "<failed>";
}

class NetSysTest : public testing::Test {
protected:
    void SetUp() override { Host_Net_Install(&net); }
    // The fake is a member of the fixture and dies with it, so the installed pointer has to go
    // first.
    void TearDown() override { Host_Net_Install(nullptr); }
    FakeNet net;
};

TEST_F(NetSysTest, NamesResolveToOneDualStackAddressPreferringIPv4) {
    // The first answer is IPv6, so taking the first entry would give 2001:db8::42 and not the
    // expected 10.0.0.2.
    net.SetAnswer("both.test", {NetAddress_V6(kV6Doc), NetAddress_V4(10, 0, 0, 1), NetAddress_V6(kV6Doc2),
                                NetAddress_V4(10, 0, 0, 2)});
    net.SetAnswer("six.test", {NetAddress_V6(kV6Doc), NetAddress_V6(kV6Doc2)});
    NetAddress a;
    ASSERT_TRUE(NetSys_Resolve("both.test", &a));
    // Even an IPv4 answer comes back with the IPv6 family, in mapped form, so a caller handles a
    // single family.
    EXPECT_EQ(a.family, NetAddress::kIPv6);
    EXPECT_TRUE(NetAddress_IsMapped(a));
    EXPECT_EQ(Text(a), "10.0.0.2");  // the last IPv4 address, as a mapped one
    ASSERT_TRUE(NetSys_Resolve("six.test", &a));
    EXPECT_EQ(Text(a), "2001:db8::43");  // the last IPv6 address
    // "localhost" is the IPv4 loopback, whatever the system says of it.
    ASSERT_TRUE(NetSys_Resolve("localhost", &a));
    EXPECT_TRUE(NetAddress_IsMapped(a));
    EXPECT_EQ(Text(a), "127.0.0.1");
    ASSERT_TRUE(NetSys_Resolve("::1", &a));
    EXPECT_EQ(Text(a), "::1");
}

TEST_F(NetSysTest, ANameThatDoesNotResolveLeavesTheResolversCodeAndNoText) {
    net.SetAnswer("nowhere.test", {}, EAI_NONAME);
    NetAddress a;
    EXPECT_FALSE(NetSys_Resolve("nowhere.test", &a));
    EXPECT_NE(NetSys_LastResult(), 0);
    // The starting text shows that a failed lookup leaves the caller's string alone.
    std::string text = "unchanged";
    EXPECT_FALSE(NetSys_ResolveToText("nowhere.test", &text));
    EXPECT_EQ(text, "unchanged");
    ASSERT_TRUE(NetSys_ResolveToText("localhost", &text));
    EXPECT_EQ(text, "127.0.0.1");
    // A lookup that succeeds also resets the result code left by the failed one above.
    EXPECT_EQ(NetSys_LastResult(), 0);
}

TEST_F(NetSysTest, AddressesAreWrittenAsTheirFamilySpeaksThem) {
    EXPECT_EQ(Text(NetAddress_V6(kLinkLocal, 0, 7)), "fe80::1%7");
    NetAddress mapped = NetAddress_AsIPv6(NetAddress_V4(10, 0, 0, 2));
    EXPECT_EQ(Text(mapped), "10.0.0.2");
    EXPECT_EQ(Text(NetAddress_V4(192, 168, 1, 9)), "192.168.1.9");
    EXPECT_EQ(Text(NetAddress_V6(kV6Doc, 0, 7)), "2001:db8::42");  // a scope only for link-local
    // Starts non-empty so that the failed call must be seen to clear it. Eight bytes are also too
    // few for the last check: "fe80::1%123456" needs 14 characters and a terminator.
    char text[8] = "x";
    NetAddress none;
    EXPECT_FALSE(NetSys_AddressToText(none, text, sizeof text));
    EXPECT_STREQ(text, "");
    // A text that does not fit fails rather than being cut.
    EXPECT_FALSE(NetSys_AddressToText(NetAddress_V6(kLinkLocal, 0, 123456), text, sizeof text));
}

TEST_F(NetSysTest, TheInterfaceListHoldsEachLinkLocalInterfaceOnceAndChangesWhenTold) {
    // Both addresses belong to interface 3, which must appear once. Interfaces 4 and 5 have a
    // global IPv6 and an IPv4 address and must not appear, which leaves {3}.
    NetInterfaceAddress a{3, NetAddress_V6(kLinkLocal, 0, 3), true, false};
    NetInterfaceAddress b{3, NetAddress_V6(kLinkLocal2, 0, 3), true, false};
    NetInterfaceAddress global{4, NetAddress_V6(kV6Doc), true, false};
    NetInterfaceAddress v4{5, NetAddress_V4(10, 1, 1, 1), true, false};
    net.SetInterfaces({a, b, global, v4});
    NetSys_OnInterfaceChange();
    EXPECT_TRUE(NetSys_RefreshInterfaces());
    EXPECT_EQ(NetSys_Interfaces(), (std::set<uint32_t>{3}));
    // Without a change nothing is read again.
    net.SetInterfaces({});
    // The fake has no interfaces now, yet the old entry stays, because a refresh without a
    // reported change keeps the stored set.
    EXPECT_FALSE(NetSys_RefreshInterfaces());
    EXPECT_EQ(NetSys_Interfaces().size(), 1u);
    net.RaiseInterfaceChange();
    // The system's change reports are looked at a few times a second.
    EXPECT_TRUE(mbtest::WaitUntil([] { return NetSys_RefreshInterfaces(); }, mbtest::kLiveness, std::chrono::milliseconds(5)));
    EXPECT_TRUE(NetSys_Interfaces().empty());
}

TEST_F(NetSysTest, SocketErrorsAreLoggedByTheirNamesAndOthersNot) {
    mbtest::LogCapture log;
    // The error is set as the system's errno value, while the log line carries the WSA name for
    // it.
    NetSys_SetLastError(ECONNREFUSED);
    NetSys_LogLastError();
    EXPECT_TRUE(log.Contains("Error (WSAECONNREFUSED): Connection refused.\n"));
    NetSys_SetLastError(ETIMEDOUT);
    NetSys_LogLastError();
    EXPECT_TRUE(log.Contains("Error (WSAETIMEDOUT): Connection timed out.\n"));
    // ENOSPC is not a socket error, so the line count must stay as it was.
    const size_t before = mbtest::LogCapture::Lines().size();
    NetSys_SetLastError(ENOSPC);
    NetSys_LogLastError();
    EXPECT_EQ(mbtest::LogCapture::Lines().size(), before);
}

TEST_F(NetSysTest, TheMachineCountsAsConnectedOnlyWithAnInterfaceBeyondLoopback) {
    // The last two values say whether the interface is up and whether it is loopback. The three
    // lists are loopback alone, loopback with a second interface that is down, and the same with
    // it up; only the last gives a non-zero state.
    net.SetInterfaces({{1, NetAddress_V4(127, 0, 0, 1), true, true}});
    EXPECT_EQ(NetSys_ConnectedState(), 0);
    net.SetInterfaces({{1, NetAddress_V4(127, 0, 0, 1), true, true}, {2, NetAddress_V4(10, 0, 0, 5), false, false}});
    EXPECT_EQ(NetSys_ConnectedState(), 0);
    net.SetInterfaces({{1, NetAddress_V4(127, 0, 0, 1), true, true}, {2, NetAddress_V4(10, 0, 0, 5), true, false}});
    EXPECT_EQ(NetSys_ConnectedState(), 2);
}

}  // namespace
