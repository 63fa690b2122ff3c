// Name resolution and socket error texts.
#include "netname.h"
#include "general.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Fixture for the tests that resolve names. SetUp asserts that SocketsStartup returns 1, so a
// failed startup stops the test before any lookup runs.
class NetNameTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(1, SocketsStartup()); }
};

// A plain TEST with no socket startup. Codes in the table must map to their fixed texts. Gaps
// between codes, codes past the table and negative codes must all give "Unknown Error".
TEST(SockErrorText, TextsByNumber)
{
    // One row: a code and the exact text expected for it.
    struct Case {
        int code;
        const char* text;
    } cases[] = {
        {10004, "Interrupted function call"},
        {10009, "Invalid socket descriptor passed to function"},
        {10022, "Invalid argument"},
        {10035, "Resource temporarily unavailable"},
        {10047, "Address family not supported by protocol family"},
        {10053, "Software caused connection abort"},
        {10054, "Connection reset by peer"},
        {10060, "Connection timed out"},
        {10061, "Connection refused"},
        {10071, "Too many levels of remote in path"},
        {10091, "Network subsystem is unavailable"},
        {10092, "WINSOCK.DLL version out of range"},
        {10093, "Successful WSAStartup not yet performed"},
        {10101, "Graceful shutdown in progress"},
        {11001, "Host not found"},
        {11002, "Non-authoritative host not found"},
        {11003, "This is a non-recoverable error"},
        {11004, "Valid name, no data record of requested type"},
        // Gaps, numbers past the table and negative numbers.
        {10001, "Unknown Error"},
        {10005, "Unknown Error"},
        {10072, "Unknown Error"},
        {10100, "Unknown Error"},
        {11000, "Unknown Error"},
        {11005, "Unknown Error"},
        {12000, "Unknown Error"},
        {-1, "Unknown Error"},
    };
    // The code is streamed into the failure message, so a failing row names itself.
    for (const Case& c : cases) EXPECT_STREQ(c.text, SockErrorText(c.code)) << c.code;
}

// Codes below the table are expected to give the runtime's own strerror text. That includes 10000,
// which the table does not list.
TEST(SockErrorText, RuntimeTextsBelowWinSockNumbers)
{
    EXPECT_EQ(std::string(strerror(2)), SockErrorText(2));
    // The strerror result is copied into a std::string at once, because strerror may return a
    // shared buffer that a later call overwrites.
    std::string unknown = strerror(10000);
    EXPECT_EQ(unknown, SockErrorText(10000));
}

// Dotted IPv4 text comes back unchanged from GetAddressText and ResolveToText, without a name
// lookup.
TEST_F(NetNameTest, DottedAddressesNeedNoLookup)
{
    EXPECT_STREQ("192.168.1.20", GetAddressText("192.168.1.20"));
    // Only the dots and the first part are looked at.
    EXPECT_STREQ("10.x.y.z", GetAddressText("10.x.y.z"));
    EXPECT_STREQ("10.1.2.3", ResolveToText("10.1.2.3"));

    in_addr address;
    ASSERT_EQ(1, ResolveAddress("10.1.2.3", &address));
    EXPECT_EQ(htonl(0x0A010203u), address.s_addr);
}

// A host name comes back as the text of its first address. localhost is expected to give
// 127.0.0.1.
TEST_F(NetNameTest, NamesResolveToTheirFirstAddress)
{
    EXPECT_STREQ("127.0.0.1", GetAddressText("localhost"));
    EXPECT_STREQ("127.0.0.1", ResolveToText("localhost"));
    // First part 0: not taken as an address, so it is resolved.
    EXPECT_STREQ("0.1.2.3", GetAddressText("0.1.2.3"));

    in_addr address;
    ASSERT_EQ(1, ResolveAddress("localhost", &address));
    // The buffer is filled in advance, so the second check proves AddressToText wrote into it as
    // well as returning the text.
    char buffer[32] = "unchanged";
    EXPECT_STREQ("127.0.0.1", AddressToText(buffer, address));
    EXPECT_STREQ("127.0.0.1", buffer);
}

// A failed lookup gives empty text from both text calls, and WSAHOST_NOT_FOUND as the last socket
// error. ResolveAddress returns 0 and zeroes the address.
TEST_F(NetNameTest, UnknownNamesGiveEmptyTextAndZeroAddress)
{
    EXPECT_STREQ("", GetAddressText("no-such-host.invalid"));
    EXPECT_STREQ("", ResolveToText("no-such-host.invalid"));
    EXPECT_EQ(WSAHOST_NOT_FOUND, LastSockError());

    in_addr address;
    // The non-zero pattern makes the zeroing visible.
    address.s_addr = 0x12345678u;
    EXPECT_EQ(0, ResolveAddress("no-such-host.invalid", &address));
    EXPECT_EQ(0u, (unsigned)address.s_addr);
    address.s_addr = 0x12345678u;
    // A null name also fails and zeroes the address.
    EXPECT_EQ(0, ResolveAddress(nullptr, &address));
    EXPECT_EQ(0u, (unsigned)address.s_addr);
}

// ResolveTargets on literal hosts, with port 8080 and room for four targets. Each case expects
// either exactly one target or none.
TEST_F(NetNameTest, TargetsOfLiterals)
{
    const int both = kFamilyIPv4 | kFamilyIPv6;
    struct Case {
        const char* host;
        int families;
        const char* target;  // "" for none
        // The value expected in ResolveTargets' last out-parameter. It is 1 when the literal
        // belongs only to the family that was not requested, for example "[::1]" when only IPv4 is
        // asked for.
        int otherFamilyOnly;
    } cases[] = {
        {"[::1]", kFamilyIPv6, "[::1]:8080", 0},
        {"::1", both, "[::1]:8080", 0},
        {"[2001:DB8:0::0001]", kFamilyIPv6, "[2001:db8::1]:8080", 0},
        {"[::1]", kFamilyIPv4, "", 1},
        {"127.0.0.1", both, "127.0.0.1:8080", 0},
        {"127.0.0.1", kFamilyIPv6, "", 1},
        // Brackets hold an IPv6 literal and nothing else.
        {"[127.0.0.1]", both, "", 0},
        {"[localhost]", both, "", 0},
        {"[fe80::1%1]", both, "", 0},
        {"[::1", both, "", 0},
        {"", both, "", 0},
        {"no-such-host.invalid", both, "", 0},
    };
    for (const Case& c : cases) {
        SockTarget targets[4];
        // Starts at -1, so each case proves that ResolveTargets wrote the flag.
        int other = -1;
        int count = ResolveTargets(c.host, 8080, c.families, targets, 4, &other);
        EXPECT_EQ(c.target[0] ? 1 : 0, count) << c.host;
        EXPECT_EQ(c.otherFamilyOnly, other) << c.host;
        if (count == 1) {
            // With true, the port is added. IPv6 text is bracketed, lowercased and compressed:
            // "[2001:DB8:0::0001]" becomes "[2001:db8::1]:8080".
            EXPECT_STREQ(c.target, SockAddressText((const sockaddr*)&targets[0].address, true))
                << c.host;
        }
    }
    // Bracketed or bare IPv6 counts as a literal. A trailing port or an IPv4 address does not.
    EXPECT_EQ(1, IsIp6Literal("[::1]"));
    EXPECT_EQ(1, IsIp6Literal("2001:db8::1"));
    EXPECT_EQ(0, IsIp6Literal("[::1]:80"));
    EXPECT_EQ(0, IsIp6Literal("127.0.0.1"));
}

// CollectTargets on a hand-built resolver answer instead of a live lookup.
TEST_F(NetNameTest, TargetsTakeIPv6FirstEachAddressOnce)
{
    // A resolver's answer: IPv4 and IPv6 addresses mixed, one twice.
    sockaddr_in v4[2];
    sockaddr_in6 v6[2];
    const char* v4Text[2] = {"192.0.2.1", "192.0.2.2"};
    const char* v6Text[2] = {"2001:db8::a", "2001:db8::b"};
    for (int i = 0; i < 2; ++i) {
        memset(&v4[i], 0, sizeof(v4[i]));
        v4[i].sin_family = AF_INET;
        v4[i].sin_addr.s_addr = inet_addr(v4Text[i]);
        memset(&v6[i], 0, sizeof(v6[i]));
        v6[i].sin6_family = AF_INET6;
        ASSERT_EQ(1, inet_pton(AF_INET6, v6Text[i], &v6[i].sin6_addr));
    }
    const sockaddr* order[] = {(sockaddr*)&v4[0], (sockaddr*)&v6[0], (sockaddr*)&v4[0],
                               (sockaddr*)&v6[1], (sockaddr*)&v4[1]};
    const int n = sizeof(order) / sizeof(order[0]);
    // Entries are zeroed and then chained through ai_next. Only family, address, length and link
    // are set.
    addrinfo list[n];
    memset(list, 0, sizeof(list));
    for (int i = 0; i < n; ++i) {
        list[i].ai_family = order[i]->sa_family;
        list[i].ai_addr = (sockaddr*)order[i];
        // The length has to match the family's sockaddr type.
        list[i].ai_addrlen = order[i]->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
        list[i].ai_next = i + 1 < n ? &list[i + 1] : nullptr;
    }
    // Collects targets for port 80 with the given family mask and limit, and joins their texts
    // with spaces.
    auto texts = [&](int families, int max) {
        SockTarget targets[8];
        int count = CollectTargets(list, 80, families, targets, max, nullptr);
        std::string all;
        for (int i = 0; i < count; ++i)
            all += std::string(i ? " " : "") +
                   (const char*)SockAddressText((const sockaddr*)&targets[i].address, true);
        return all;
    };
    EXPECT_EQ("[2001:db8::a]:80 [2001:db8::b]:80 192.0.2.1:80 192.0.2.2:80",
              texts(kFamilyIPv4 | kFamilyIPv6, 8));
    // A limit of 3 cuts after the ordering, so it drops the second IPv4 address and keeps both
    // IPv6 ones.
    EXPECT_EQ("[2001:db8::a]:80 [2001:db8::b]:80 192.0.2.1:80", texts(kFamilyIPv4 | kFamilyIPv6, 3));
    EXPECT_EQ("192.0.2.1:80 192.0.2.2:80", texts(kFamilyIPv4, 8));
    EXPECT_EQ("[2001:db8::a]:80 [2001:db8::b]:80", texts(kFamilyIPv6, 8));
    // The last entry alone: an IPv4 address only.
    int other = 0;
    SockTarget target;
    // Asking for IPv6 from an IPv4-only answer gives no targets and sets the other-family flag to
    // 1.
    EXPECT_EQ(0, CollectTargets(&list[n - 1], 80, kFamilyIPv6, &target, 1, &other));
    EXPECT_EQ(1, other);
}

TEST_F(NetNameTest, LocalHostName)
{
    char buffer[256] = {};
    // One less than the buffer size is passed, so the last byte of the zero-filled buffer stays a
    // terminator.
    ASSERT_EQ(0, GetHostName(buffer, sizeof(buffer) - 1));
    EXPECT_STREQ(buffer, GetLocalHostName());
    EXPECT_FALSE(GetLocalHostName().IsEmpty());
}

}  // namespace
