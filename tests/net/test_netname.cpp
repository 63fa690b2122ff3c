// Name resolution and socket error texts.
#include "netname.h"
#include "general.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

class NetNameTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(1, SocketsStartup()); }
};

TEST(SockErrorText, TextsByNumber)
{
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
    for (const Case& c : cases) EXPECT_STREQ(c.text, SockErrorText(c.code)) << c.code;
}

TEST(SockErrorText, RuntimeTextsBelowWinSockNumbers)
{
    EXPECT_EQ(std::string(strerror(2)), SockErrorText(2));
    std::string unknown = strerror(10000);
    EXPECT_EQ(unknown, SockErrorText(10000));
}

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

TEST_F(NetNameTest, NamesResolveToTheirFirstAddress)
{
    EXPECT_STREQ("127.0.0.1", GetAddressText("localhost"));
    EXPECT_STREQ("127.0.0.1", ResolveToText("localhost"));
    // First part 0: not taken as an address, so it is resolved.
    EXPECT_STREQ("0.1.2.3", GetAddressText("0.1.2.3"));

    in_addr address;
    ASSERT_EQ(1, ResolveAddress("localhost", &address));
    char buffer[32] = "unchanged";
    EXPECT_STREQ("127.0.0.1", AddressToText(buffer, address));
    EXPECT_STREQ("127.0.0.1", buffer);
}

TEST_F(NetNameTest, UnknownNamesGiveEmptyTextAndZeroAddress)
{
    EXPECT_STREQ("", GetAddressText("no-such-host.invalid"));
    EXPECT_STREQ("", ResolveToText("no-such-host.invalid"));
    EXPECT_EQ(WSAHOST_NOT_FOUND, LastSockError());

    in_addr address;
    address.s_addr = 0x12345678u;
    EXPECT_EQ(0, ResolveAddress("no-such-host.invalid", &address));
    EXPECT_EQ(0u, (unsigned)address.s_addr);
    address.s_addr = 0x12345678u;
    EXPECT_EQ(0, ResolveAddress(nullptr, &address));
    EXPECT_EQ(0u, (unsigned)address.s_addr);
}

TEST_F(NetNameTest, LocalHostName)
{
    char buffer[256] = {};
    ASSERT_EQ(0, GetHostName(buffer, sizeof(buffer) - 1));
    EXPECT_STREQ(buffer, GetLocalHostName());
    EXPECT_FALSE(GetLocalHostName().IsEmpty());
}

}  // namespace
