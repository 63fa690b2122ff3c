#include "updateagent.h"

#include "general.h"
#include "loopback.h"
#include "paths.h"
#include "profile.h"
#include "runcycle.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {
// An agent set up on a profile file in a scratch folder.
class AgentTest : public ::testing::Test {
protected:
    void Use(const std::string& text)
    {
        dir = testpaths::ScratchDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
        path = dir + "/velmo.ini";
        testpaths::WriteBytes(path, text);
        delete profile;
        profile = new CProfile(path.c_str());
        agent.Init(profile, "host");
    }
    void TearDown() override { delete profile; }

    std::string dir;
    std::string path;
    CProfile* profile = nullptr;
    CUpdateAgent agent;
};

const char* const kPage =
    "<html><head><title>Check</title></head><body>Current IP Address: 84.12.3.4</body></html>";
}  // namespace

TEST_F(AgentTest, ValidAddresses)
{
    Use("[host]\r\n");
    struct Case {
        const char* text;
        int valid;
    } cases[] = {
        {"84.12.3.4", 1},        {"255.255.255.255", 1}, {"1.2.3.4", 0} /* 7 characters */,
        {"1.2.3.4.5", 0},        {"10.0.0.0", 0},        {"100.0.0.01", 0},
        {"256.1.1.1", 0},        {"1.2.3.4x", 0},        {"1.2.3.4&x=", 0},
        {"1.2.3.1234", 0},       {"01.2.3.4", 1},        {"1..2.3.45", 0},
        {" 1.2.3.45", 0},        {"12.34.56.78 ", 0},    {"", 0},
        {"1.2.3.4\r\n", 0},     {"0.5065065050.0.", 0}, {"1.2.3.99999999999", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(c.valid, agent.IsValidAddress(c.text)) << c.text;
    // A zero byte with more text behind it is not the end of the address.
    CMyStr hidden;
    hidden.SetBinary("6.0.5.0\0evil", 12);
    EXPECT_EQ(0, agent.IsValidAddress(hidden));
    hidden.SetBinary("16.0.5.10\0", 10);
    EXPECT_EQ(0, agent.IsValidAddress(hidden));
}

TEST_F(AgentTest, ExtractAddressMarkers)
{
    struct Case {
        const char* start;
        const char* end;
        const char* page;
        const char* expected;
    } cases[] = {
        // An empty end marker is found at once: nothing remains.
        {"Address:", "", kPage, ""},
        // An absent end marker leaves the trimmed rest of the page.
        {"Address:", "absent", kPage, "84.12.3.4"},
        // Tags go before the search, so a tag as end marker is not found.
        {"Address:", "</body>", kPage, "84.12.3.4"},
        {"Address: ", ".3", kPage, "84.12"},
        {"missing", "", kPage, ""},
        {"", "is", "84.12.3.4 is yours", "84.12.3.4"},
        {"is:", "!", "<p>Your&nbsp;IP&nbsp;is:\r\n 84.12.3.4!</p>", "84.12.3.4"},
    };
    for (const Case& c : cases) {
        std::string text = std::string("[host]\r\nIP_START=") + c.start + "\r\nIP_END=" + c.end + "\r\n";
        Use(text);
        agent.SetResponse(c.page);
        EXPECT_EQ(std::string(c.expected), (const char*)agent.ExtractAddress("host")) << c.start << "|" << c.end;
    }
}

TEST_F(AgentTest, PageCutInsideATagDoesNotBlankTheNextPage)
{
    Use("[host]\r\nIP_START=\r\nIP_END=!\r\n");
    agent.SetResponse("<html><body>84.12.3.4!</body><ht");
    EXPECT_STREQ("84.12.3.4", (const char*)agent.ExtractAddress("host"));
    agent.SetResponse("84.12.3.5!");
    EXPECT_STREQ("84.12.3.5", (const char*)agent.ExtractAddress("host"));
}

TEST_F(AgentTest, ExtractAddressReplacesNulBytes)
{
    Use("[host]\r\nIP_START=Address:\r\nIP_END=!\r\n");
    CMyStr page;
    page.SetBinary("x\0y Address: 1.22.3.4!", 22);
    agent.SetResponse(page);
    EXPECT_STREQ("1.22.3.4", (const char*)agent.ExtractAddress("host"));
}

TEST_F(AgentTest, CheckAddressGivesUpAfterTenAttempts)
{
    loopback::Server server;
    for (int i = 0; i < 10; ++i)
        server.Serve(loopback::Script().ReadUntil("\r\n\r\n").Send("HTTP/1.0 404 Not Found\r\n\r\n").Close());
    char url[64];
    snprintf(url, sizeof(url), "http://127.0.0.1:%u/check", (unsigned)server.Port());
    Use(std::string("[host]\r\nCHECKIP=") + url + "\r\nIP_START=Address:\r\nLASTIP=9.9.9.9\r\n");
    SetSleepScale(1);
    DWORD t0 = GetTickCount();
    EXPECT_EQ(0, agent.CheckAddress());
    SetSleepScale(1000);
    EXPECT_EQ(10u, server.Accepted());
    EXPECT_LT(GetTickCount() - t0, 20000u);
    EXPECT_TRUE(server.WaitDone());
}

TEST_F(AgentTest, MissingUpdateKeyWritesNothing)
{
    Use("[host]\r\nLASTIP=9.9.9.9\r\n");
    EXPECT_EQ(-1, agent.RunRequest("update"));
    EXPECT_EQ(0, agent.UpdateHost());
    EXPECT_EQ("[host]\r\nLASTIP=9.9.9.9\r\n", testpaths::ReadBytes(path));
}

TEST_F(AgentTest, SendRequestSplitsHostPortAndPath)
{
    loopback::Server server(loopback::Script()
                                .ReadUntil("\r\n\r\n")
                                .Send("HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\ngood")
                                .Close());
    char text[256];
    // The port in the URL wins over PORT; -NEWIP- takes the address.
    snprintf(text, sizeof(text),
             "[host]\r\nPORT=1\r\nupdate=http://me:pw@127.0.0.1:%u/u?ip=-NEWIP-&h=a b\r\n",
             (unsigned)server.Port());
    Use(text);
    EXPECT_EQ(200, agent.SendRequest("host", "update", "84.12.3.4"));
    EXPECT_STREQ("good", (const char*)agent.GetResponse());
    ASSERT_TRUE(server.WaitDone());
    std::string request = server.Received();
    EXPECT_EQ(0u, request.find("GET /u?ip=84.12.3.4&h=a b HTTP/1.0\r\n"));
    EXPECT_NE(std::string::npos, request.find("\r\nAuthorization: Basic bWU6cHc=\r\nHost: 127.0.0.1\r\n\r\n"));
}

TEST_F(AgentTest, IPv6EntryAddresses)
{
    Use("[host]\r\nIPV6=1\r\n");
    ASSERT_EQ(1, agent.IsIPv6Entry());
    struct Case {
        const char* text;
        int valid;
    } cases[] = {
        {"2001:db8::45", 1},       {"2001:0DB8:0:0::45", 1}, {"::ffff:84.12.3.4", 0},
        {"::1", 0},                {"::", 0},                {"fe80::1", 0},
        {"ff02::1", 0},            {"2001:db8::1%eth0", 0},  {"[2001:db8::1]", 0},
        {"84.12.3.4", 0},          {"2001:db8::1&x=", 0},    {"2001:db8::1\r\n", 0},
        {"1:2:3:4:5:6:7:8:9", 0},  {"1::2::3", 0},           {"", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(c.valid, agent.IsValidAddress(c.text)) << c.text;
    EXPECT_EQ(1, agent.SameAddress("2001:DB8:0:0:0:0:0:45", "2001:db8::45"));
    EXPECT_EQ(0, agent.SameAddress("2001:db8::46", "2001:db8::45"));
    EXPECT_EQ(0, agent.SameAddress("", "2001:db8::45"));

    // Any other value than 1: an IPv4 entry, compared byte for byte.
    for (const char* value : {"0", "01", "yes", ""}) {
        Use(std::string("[host]\r\nIPV6=") + value + "\r\n");
        EXPECT_EQ(0, agent.IsIPv6Entry()) << value;
        EXPECT_EQ(0, agent.IsValidAddress("2001:db8::45")) << value;
        EXPECT_EQ(1, agent.IsValidAddress("84.12.3.4")) << value;
        EXPECT_EQ(0, agent.SameAddress("2001:DB8::45", "2001:db8::45")) << value;
    }
}

TEST_F(AgentTest, IPv6EntryChecksOverIPv6AndKeepsTheCanonicalText)
{
    loopback::Server server(AF_INET6, loopback::Script()
                                          .ReadUntil("\r\n\r\n")
                                          .Send("HTTP/1.0 200 OK\r\n\r\n<body>Address: 2001:0DB8:0:0::0045</body>")
                                          .Close());
    char text[256];
    snprintf(text, sizeof(text),
             "[host]\r\nIPV6=1\r\nCHECKIP=http://[::1]:%u/check\r\nIP_START=Address:\r\n"
             "IP_END=</body>\r\nLASTIP=2001:db8::44\r\n",
             (unsigned)server.Port());
    Use(text);
    EXPECT_EQ(1, agent.CheckAddress());
    EXPECT_STREQ("2001:db8::45", (const char*)agent.GetCurrentAddress());
    ASSERT_TRUE(server.WaitDone());
    std::string request = server.Received();
    EXPECT_EQ(0u, request.find("GET /check HTTP/1.0\r\n"));
    const std::string end = "\r\nHost: [::1]\r\n\r\n";
    ASSERT_GT(request.size(), end.size());
    EXPECT_EQ(end, request.substr(request.size() - end.size()));
}

TEST_F(AgentTest, IPv6EntryNeverChecksOverIPv4)
{
    // The check host has an IPv4 address only: no answer, every attempt,
    // and not one connection to it.
    loopback::Server server;
    char text[256];
    snprintf(text, sizeof(text), "[host]\r\nIPV6=1\r\nCHECKIP=http://127.0.0.1:%u/check\r\n",
             (unsigned)server.Port());
    Use(text);
    SetSleepScale(1);
    EXPECT_EQ(0, agent.CheckAddress());
    SetSleepScale(1000);
    EXPECT_EQ(0u, server.Accepted());
    EXPECT_STREQ("", (const char*)agent.GetCurrentAddress());
}

TEST_F(AgentTest, FirstAddressCheckSendsNoPlaceholder)
{
    loopback::Server server(loopback::Script()
                                .ReadUntil("\r\n\r\n")
                                .Send("HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n")
                                .Close());
    char text[128];
    snprintf(text, sizeof(text), "[host]\r\nCHECKIP=127.0.0.1:%u/c?was=-NEWIP-&x\r\n", (unsigned)server.Port());
    Use(text);
    // No address is known yet: the placeholder gives way to nothing.
    EXPECT_EQ(404, agent.RunRequest("CHECKIP"));
    ASSERT_TRUE(server.WaitDone());
    EXPECT_EQ(0u, server.Received().find("GET /c?was=&x HTTP/1.0\r\n")) << server.Received();
}

TEST(RunCycle, TimeoutFallsBackOutsideAWaitableRange)
{
    // ReadServiceTimeout reads the profile beside the test program; the
    // conversion rule is what matters here, checked through a scratch copy.
    struct Case {
        const char* value;
        int seconds;
    } cases[] = {{"300", 300}, {"0", 60}, {"abc", 60}, {"", 60}, {"-5", 60},
                 {"4294967", 4294967}, {"4294968", 60}, {"99999999999999", 60}, {"7s", 7}};
    char module[MAX_PATH];
    GetModuleFileNameA(nullptr, module, sizeof(module));
    CMyStr ini = ChangeExtension(module, ".ini");
    CMyStr cnf = ChangeExtension(module, ".cnf");
    ASSERT_FALSE(FileExists(cnf));
    for (const Case& c : cases) {
        testpaths::WriteBytes((const char*)ini, std::string("[SERVICE]\r\nTIMEOUT=") + c.value + "\r\n");
        EXPECT_EQ(c.seconds, ReadServiceTimeout(nullptr)) << c.value;
    }
    remove((const char*)ini);
    EXPECT_EQ(60, ReadServiceTimeout(nullptr));
}
