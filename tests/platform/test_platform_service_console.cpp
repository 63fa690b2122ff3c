// Console control handlers. Where console control events come from signals
// the test raises them itself; where they come from a console only, only the
// registration is checked.
#include "platform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <string>

namespace {
// Auto-reset event that Accepting sets last, so a wait on it tells the test the handler has
// finished writing every global it touches.
HANDLE g_called = nullptr;
// Reset to all ones in SetUp, a value none of the raised control types has, so a stale value from
// an earlier test cannot pass the type checks.
std::atomic<DWORD> g_event{0xFFFFFFFFu};
std::atomic<DWORD> g_thread{0};
std::string g_order;  // written on the control thread, read after g_called

// Appends "A", records the control type and its own thread, then signals g_called; returning TRUE
// ends the handler chain for the event.
BOOL WINAPI Accepting(DWORD ctrlType)
{
    g_order += "A";
    g_event = ctrlType;
    g_thread = GetCurrentThreadId();
    SetEvent(g_called);
    return TRUE;
}

// Appends "D" and returns FALSE, so the event passes on to the next handler or, with none left, to
// the default action.
BOOL WINAPI Declining(DWORD)
{
    g_order += "D";
    return FALSE;
}

class ConsoleControl : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Auto-reset: each successful wait consumes one signal, so in IgnoredCtrlCReachesNoHandler
        // the wait after Ctrl+Break does not satisfy the wait after the final Ctrl+C.
        g_called = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        g_event = 0xFFFFFFFFu;
        g_thread = 0;
        g_order.clear();
    }

    void TearDown() override
    {
        // Removes both handlers, so no handler registered by one test sees events raised in the
        // next.
        SetConsoleCtrlHandler(Accepting, FALSE);
        SetConsoleCtrlHandler(Declining, FALSE);
        CloseHandle(g_called);
        g_called = nullptr;
    }

    bool Raise(DWORD ctrlType) { return PlatformRaiseConsoleCtrlEvent(ctrlType) != FALSE; }
};

TEST_F(ConsoleControl, HandlersAreAddedAndRemoved)
{
    EXPECT_TRUE(SetConsoleCtrlHandler(Accepting, TRUE));
    EXPECT_TRUE(SetConsoleCtrlHandler(Accepting, FALSE));
    // Removing a handler that is no longer registered fails.
    EXPECT_FALSE(SetConsoleCtrlHandler(Accepting, FALSE));
    // A null handler toggles the process's ignoring of Ctrl+C rather than adding an entry.
    EXPECT_TRUE(SetConsoleCtrlHandler(nullptr, TRUE));
    EXPECT_TRUE(SetConsoleCtrlHandler(nullptr, FALSE));
}

TEST_F(ConsoleControl, SignalsCallTheHandlerOnAThreadOfItsOwn)
{
    if (!PlatformHasSystemdEmulation()) GTEST_SKIP() << "console control events come from the console";
    ASSERT_TRUE(SetConsoleCtrlHandler(Accepting, TRUE));
    for (DWORD ctrlType : {CTRL_C_EVENT, CTRL_BREAK_EVENT, CTRL_CLOSE_EVENT, CTRL_SHUTDOWN_EVENT}) {
        SCOPED_TRACE(ctrlType);
        ASSERT_TRUE(Raise(ctrlType));
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(g_called, 5000));
        EXPECT_EQ(ctrlType, g_event.load());
        EXPECT_NE(0u, g_thread.load());
        // The handler must run on a thread other than the one that raised the event.
        EXPECT_NE(GetCurrentThreadId(), g_thread.load());
    }
    // Logoff is not among the types the emulation raises, so the raise fails.
    EXPECT_FALSE(Raise(CTRL_LOGOFF_EVENT));
}

TEST_F(ConsoleControl, LastAddedHandlerComesFirst)
{
    if (!PlatformHasSystemdEmulation()) GTEST_SKIP() << "console control events come from the console";
    ASSERT_TRUE(SetConsoleCtrlHandler(Accepting, TRUE));
    ASSERT_TRUE(SetConsoleCtrlHandler(Declining, TRUE));
    ASSERT_TRUE(Raise(CTRL_C_EVENT));
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(g_called, 5000));
    // Declining was added last and runs first; its FALSE passes the event to Accepting, whose
    // SetEvent comes after both appends, so the string is complete once the wait returns.
    EXPECT_EQ("DA", g_order);
}

TEST_F(ConsoleControl, IgnoredCtrlCReachesNoHandler)
{
    if (!PlatformHasSystemdEmulation()) GTEST_SKIP() << "console control events come from the console";
    ASSERT_TRUE(SetConsoleCtrlHandler(Accepting, TRUE));
    ASSERT_TRUE(SetConsoleCtrlHandler(nullptr, TRUE));
    ASSERT_TRUE(Raise(CTRL_C_EVENT));
    // With Ctrl+C ignored, Accepting must not run within 300 ms.
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(g_called, 300));
    // Ctrl+Break is not ignored.
    ASSERT_TRUE(Raise(CTRL_BREAK_EVENT));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(g_called, 5000));
    ASSERT_TRUE(SetConsoleCtrlHandler(nullptr, FALSE));
    ASSERT_TRUE(Raise(CTRL_C_EVENT));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(g_called, 5000));
    EXPECT_EQ(CTRL_C_EVENT, g_event.load());
}

// The signal's number in a wait status of a process it ended.
bool KilledBy(int status, int sig)
{
    // The low seven bits of the wait status hold the terminating signal's number.
    return (status & 0x7f) == sig;
}

TEST(ConsoleControlDefault, DecliningHandlersLetTheSignalEndTheProcess)
{
    if (!PlatformHasSystemdEmulation()) GTEST_SKIP() << "console control events come from the console";
    // The threadsafe style runs the death test in a freshly started copy of the test binary rather
    // than a plain fork, which matters here because handlers run on threads of their own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Only a declining handler is registered, so the signal's default action must end the child
    // before the five-second sleep runs out.
    EXPECT_EXIT(
        {
            SetConsoleCtrlHandler(Declining, TRUE);
            PlatformRaiseConsoleCtrlEvent(CTRL_C_EVENT);
            Sleep(5000);
        },
        [](int status) { return KilledBy(status, SIGINT); }, "");
    // A close event maps to SIGTERM, where Ctrl+C maps to SIGINT.
    EXPECT_EXIT(
        {
            SetConsoleCtrlHandler(Declining, TRUE);
            PlatformRaiseConsoleCtrlEvent(CTRL_CLOSE_EVENT);
            Sleep(5000);
        },
        [](int status) { return KilledBy(status, SIGTERM); }, "");
}
}  // namespace
