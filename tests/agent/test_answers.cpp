#include "agentevents.h"
#include "answers.h"
#include "general.h"
#include "loopback.h"
#include "paths.h"
#include "profile.h"
#include "runcycle.h"
#include "updateagent.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {
struct Reported {
    DWORD id;
    WORD type;
    std::string text;
};
std::vector<Reported> g_reported;

void Capture(DWORD id, WORD type, const char* text)
{
    g_reported.push_back({id, type, text});
}

time_t g_now = 0;
time_t TestClock()
{
    return g_now;
}

const char* const kCheckAnswer =
    "HTTP/1.0 200 OK\r\n\r\n<html><body>Current IP Address: 84.12.3.4</body></html>";
const char* const kGoodAnswer = "HTTP/1.0 200 OK\r\n\r\ngood 84.12.3.4";

loopback::Script Answer(const char* bytes)
{
    return loopback::Script().ReadUntil("\r\n\r\n").Send(bytes).Close();
}

// A profile whose file can never be replaced: every write fails, as on a
// profile the service's account may read but not write.
class ReadOnlyProfile : public CProfile {
public:
    explicit ReadOnlyProfile(const char* path) : CProfile(path) {}

protected:
    int CommitFile(const char*, const char*) override { return 0; }
};

// Agent passes against a loopback provider, with reports captured and a
// clock the test sets.
class AnswerPassTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_reported.clear();
        SetAgentEventSink(Capture);
        SetAgentClock(TestClock);
        g_now = 1800000000;
        // A failing test must not wait out the pauses between attempts.
        SetSleepScale(1);
        ForgetUnstoredValues();
        AgentForgetConditions();
        dir = testpaths::ScratchDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
        path = testpaths::JoinPath(dir, "velmo.ini");
    }
    void TearDown() override
    {
        SetAgentEventSink(nullptr);
        SetAgentClock(nullptr);
        SetSleepScale(1000);
        ForgetUnstoredValues();
        AgentForgetConditions();
    }
    std::string Profile(const std::string& extra)
    {
        std::string base = "http://u:p@127.0.0.1:" + std::to_string(server.Port());
        return "[host]\r\nCHECKIP=" + base + "/check\r\nIP_START=Address:\r\nIP_END=!\r\nupdate=" + base +
               "/update?ip=-NEWIP-\r\n" + extra;
    }
    // One pass over the entry with a fresh profile object, as the run cycle
    // makes it: the result of UpdateHost, -1 when the address was not found
    // to be new, -2 when the entry is held.
    int Pass(CProfile* profile)
    {
        CUpdateAgent agent;
        agent.Init(profile, "host");
        int result = agent.IsHeld() ? -2 : agent.CheckAddress() ? agent.UpdateHost() : -1;
        delete profile;
        return result;
    }

    loopback::Server server;
    std::string dir;
    std::string path;
};
}  // namespace

TEST(Answers, JudgeAnswer)
{
    struct Case {
        int status;
        const char* body;
        const char* sent;
        int kind;
        const char* summary;
    } cases[] = {
        {200, "good 84.12.3.4", "84.12.3.4", kAnswerAccepted, "200 good 84.12.3.4"},
        {200, "\r\n  nochg 84.12.3.4\r\n", "84.12.3.4", kAnswerAccepted, "200 nochg 84.12.3.4"},
        // Anywhere in the body, as ever.
        {200, "<p>all good</p>", "84.12.3.4", kAnswerAccepted, "200 <p>all good</p>"},
        // A fatal line wins over an accepted one.
        {200, "good 84.12.3.4\nbadauth", "84.12.3.4", kAnswerFatal, "200 good 84.12.3.4"},
        {200, "  abuse\r\n", "84.12.3.4", kAnswerFatal, "200 abuse"},
        {200, "good 127.0.0.1", "84.12.3.4", kAnswerFatal, "200 good 127.0.0.1"},
        {200, "good 127.0.0.1", "127.0.0.1", kAnswerAccepted, "200 good 127.0.0.1"},
        // Only at the start of a line.
        {200, "not badauth", "84.12.3.4", kAnswerRefused, "200 not badauth"},
        {200, "911", "84.12.3.4", kAnswerTrouble, "200 911"},
        {200, "dnserr\n", "84.12.3.4", kAnswerTrouble, "200 dnserr"},
        {200, "", "84.12.3.4", kAnswerRefused, "200"},
        {302, "good", "84.12.3.4", kAnswerRefused, "302 good"},
        {404, "", "84.12.3.4", kAnswerRefused, "404"},
        {401, "", "84.12.3.4", kAnswerFatal, "401"},
        {403, "good", "84.12.3.4", kAnswerFatal, "403 good"},
        {599, "", "84.12.3.4", kAnswerTrouble, "599"},
        {0, "good", "84.12.3.4", kAnswerNone, "0 good"},
        {-1, "", "84.12.3.4", kAnswerNone, "-1"},
        // Control characters are shown as '?', a long line is cut at 60.
        {500, "a\tb\x01" "c", "84.12.3.4", kAnswerTrouble, "500 a?b?c"},
        {200, "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxyyy", "84.12.3.4", kAnswerRefused,
         "200 xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"},
    };
    for (const Case& c : cases) {
        AnswerVerdict v = JudgeAnswer(c.status, c.body, c.sent);
        EXPECT_EQ(c.kind, v.kind) << c.status << " " << c.body;
        EXPECT_STREQ(c.summary, (const char*)v.summary) << c.status << " " << c.body;
    }
}

TEST(Answers, PausesDoubleUpToTheirCaps)
{
    std::vector<int> trouble, refused;
    for (int p = -1, i = 0; i < 8; ++i) trouble.push_back(p = NextPause(kAnswerTrouble, p));
    for (int p = -1, i = 0; i < 7; ++i) refused.push_back(p = NextPause(kAnswerRefused, p));
    EXPECT_EQ((std::vector<int>{1800, 3600, 7200, 14400, 28800, 57600, 86400, 86400}), trouble);
    EXPECT_EQ((std::vector<int>{0, 300, 600, 1200, 2400, 3600, 3600}), refused);
    // Trouble after a short refusal pause starts at its own first pause.
    EXPECT_EQ(1800, NextPause(kAnswerTrouble, 300));
    EXPECT_EQ(3600, NextPause(kAnswerRefused, 86400));
}

TEST(Answers, StoredValuesReadBack)
{
    time_t until = 0;
    int pause = 0;
    CMyStr retry = FormatRetry(1800001800, 1800, "200 911");
    ASSERT_EQ(1, ParseRetry(retry, &until, &pause));
    EXPECT_EQ((time_t)1800001800, until);
    EXPECT_EQ(1800, pause);
    EXPECT_STREQ("200 911", (const char*)StoredAnswer(retry));
    EXPECT_EQ(0, ParseRetry("", &until, &pause));
    EXPECT_EQ(0, ParseRetry("soon", &until, &pause));
    EXPECT_EQ(0, ParseRetry("x (12) pause 99999999 s", &until, &pause));

    CMyStr hold = FormatHold(1800000000, "0123abcd", "401 badauth");
    EXPECT_STREQ("0123abcd", (const char*)HoldFingerprint(hold));
    EXPECT_STREQ("401 badauth", (const char*)StoredAnswer(hold));
    EXPECT_STREQ((const char*)LocalTimeText(1800000000), (const char*)HoldTimeText(hold));
    EXPECT_STREQ("", (const char*)HoldFingerprint("held by hand"));
}

TEST(Answers, MaskPassword)
{
    const char* cases[][2] = {
        {"http://user:secret@host/nic?x=1", "http://user:*****@host/nic?x=1"},
        {"user:secret@host:8080/nic", "user:*****@host:8080/nic"},
        {"http://user:p@ss@host/", "http://user:*****@host/"},
        {"http://host/nic?user=a:b@c", "http://host/nic?user=a:b@c"},
        {"http://user@host/", "http://user@host/"},
        {"http://host:80/", "http://host:80/"},
        {"", ""},
    };
    for (auto& c : cases) EXPECT_STREQ(c[1], (const char*)MaskPassword(c[0])) << c[0];
}

TEST_F(AnswerPassTest, RetryTimeIsKeptToTheSecond)
{
    server.Serve(Answer(kCheckAnswer));
    server.Serve(Answer(kCheckAnswer));
    server.Serve(Answer(kGoodAnswer));
    std::string retry = (const char*)FormatRetry(g_now + 1800, 1800, "200 911");
    testpaths::WriteBytes(path, Profile("RETRY=" + retry + "\r\n"));
    g_now += 1799;
    EXPECT_EQ(0, Pass(new CProfile(path.c_str())));
    EXPECT_EQ(1u, server.Accepted());
    g_now += 1;
    EXPECT_EQ(1, Pass(new CProfile(path.c_str())));
    EXPECT_TRUE(server.WaitDone());
    EXPECT_EQ(0u, server.Received(2).find("GET /update?ip=84.12.3.4 HTTP/1.0\r\n"));
    // The accepted answer cleared the back-off.
    std::string text = testpaths::ReadBytes(path);
    EXPECT_NE(std::string::npos, text.find("\r\nRETRY=\r\n")) << text;
    EXPECT_NE(std::string::npos, text.find("LASTIP=84.12.3.4\r\n")) << text;
}

TEST_F(AnswerPassTest, LastIpThatCannotBeStoredIsNotSentAgain)
{
    server.Serve(Answer(kCheckAnswer));
    server.Serve(Answer(kGoodAnswer));
    server.Serve(Answer(kCheckAnswer));
    server.Serve(Answer(kCheckAnswer));
    std::string text = Profile("LASTIP=9.9.9.9\r\n");
    testpaths::WriteBytes(path, text);
    EXPECT_EQ(1, Pass(new ReadOnlyProfile(path.c_str())));
    // Later passes of the same process know the address was accepted.
    EXPECT_EQ(-1, Pass(new ReadOnlyProfile(path.c_str())));
    EXPECT_EQ(-1, Pass(new ReadOnlyProfile(path.c_str())));
    EXPECT_TRUE(server.WaitDone());
    EXPECT_EQ(4u, server.Accepted());
    EXPECT_EQ(text, testpaths::ReadBytes(path));
    // The failed write is reported once, after the accepted update.
    ASSERT_EQ(2u, g_reported.size());
    EXPECT_EQ((DWORD)kEventUpdateAccepted, g_reported[0].id);
    EXPECT_EQ((DWORD)kEventLastIpNotStored, g_reported[1].id);
    EXPECT_EQ((WORD)EVENTLOG_ERROR_TYPE, g_reported[1].type);
    EXPECT_EQ("Host entry host: LASTIP=84.12.3.4 could not be stored in the profile " + path +
                  "; Velmo keeps it in memory while it runs and does not send the same update again.",
              g_reported[1].text);
}

TEST_F(AnswerPassTest, HoldThatCannotBeStoredStillHolds)
{
    server.Serve(Answer(kCheckAnswer));
    server.Serve(Answer("HTTP/1.0 200 OK\r\n\r\nbadauth"));
    testpaths::WriteBytes(path, Profile(""));
    EXPECT_EQ(0, Pass(new ReadOnlyProfile(path.c_str())));
    EXPECT_EQ(-2, Pass(new ReadOnlyProfile(path.c_str())));
    EXPECT_TRUE(server.WaitDone());
    EXPECT_EQ(2u, server.Accepted());
}

TEST_F(AnswerPassTest, StopEndsTheCheckAtOnceAndReportsNothing)
{
    server.Serve(Answer("HTTP/1.0 404 Not Found\r\n\r\n"));
    testpaths::WriteBytes(path, Profile(""));
    SetSleepScale(1000);
    std::thread stopper([] {
        Sleep(300);
        PlatformSetStopRequest(1);
    });
    DWORD start = GetTickCount();
    EXPECT_EQ(-1, Pass(new CProfile(path.c_str())));
    stopper.join();
    PlatformSetStopRequest(0);
    // Instead of ten attempts 5 seconds apart.
    EXPECT_LT(GetTickCount() - start, 2000u);
    EXPECT_EQ(1u, server.Accepted());
    EXPECT_TRUE(g_reported.empty());
}

// The run cycle reports a faulty profile or host list when the fault begins
// or changes, not at every pass. RunHostList reads the profile beside the
// test program.
TEST_F(AnswerPassTest, ProfileAndHostListFaultsAreReportedOnceWhenTheyBegin)
{
    char module[MAX_PATH];
    GetModuleFileNameA(nullptr, module, sizeof(module));
    std::string ini = (const char*)ChangeExtension(module, ".ini");
    ASSERT_FALSE(FileExists(ChangeExtension(module, ".cnf")));
    auto texts = [] {
        std::vector<std::string> t;
        for (const Reported& r : g_reported) t.push_back(r.text);
        g_reported.clear();
        return t;
    };
    std::string big = "[HOSTLIST]\r\nHOST1=a\r\n";
    big += std::string(4 * 1024 * 1024 + 1 - big.size(), ';');
    testpaths::WriteBytes(ini, big);
    for (int pass = 0; pass < 2; ++pass) EXPECT_EQ(0, RunHostList(0, nullptr));
    EXPECT_EQ((std::vector<std::string>{
                  "The profile " + ini + " is larger than 4 MiB and is not read: no host entry can be updated.",
                  "HOST1 is not set and the section VELMO, used in its place, does not exist.",
                  "Host entry VELMO: no valid address was found after 10 attempts."}),
              texts());

    remove(ini.c_str());
    EXPECT_EQ(0, RunHostList(0, nullptr));
    EXPECT_EQ((std::vector<std::string>{"The profile " + ini + " is missing: no host entry can be updated."}),
              texts());

    testpaths::WriteBytes(ini, "[HOSTLIST]\r\nHOST1=a\r\nHOST2=b\r\n[a]\r\nCHECKIP=http://127.0.0.1:" +
                                   std::to_string(loopback::ClosedPort()) + "/\r\n");
    for (int pass = 0; pass < 2; ++pass) EXPECT_EQ(0, RunHostList(0, nullptr));
    remove(ini.c_str());
    EXPECT_EQ((std::vector<std::string>{"HOST1 names the section a, which has no update.",
                                        "Host entry a: no valid address was found after 10 attempts.",
                                        "HOST2 names the section b, which does not exist.",
                                        "Host entry b: no valid address was found after 10 attempts."}),
              texts());
}
