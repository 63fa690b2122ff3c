// Service runtime driven directly: the status reports and their check points,
// the event-log entries (caught through the event-log sink where the platform
// lets the entries be redirected), the error texts of the command line, the
// dispatcher started from a console, and the kernel's stop.
//
// The check-point counter lives for the process and is never reset: only the
// test ReportsFollowTheServiceLife makes reports that reach it.
#include "agentevents.h"
#include "platform.h"
#include "service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {
struct Entry {
    std::string source;
    WORD type;
    std::string line;
};

std::mutex g_entriesMutex;
std::vector<Entry> g_entries;

void CaptureEntry(const char* source, WORD type, const char* line)
{
    std::lock_guard<std::mutex> lock(g_entriesMutex);
    g_entries.push_back(Entry{source, type, line});
}

std::vector<Entry> Entries()
{
    std::lock_guard<std::mutex> lock(g_entriesMutex);
    return g_entries;
}

// Catches the event-log entries for one test; sink() is false where they go
// to the operating system's event log.
class EventLogCapture {
public:
    EventLogCapture()
    {
        {
            std::lock_guard<std::mutex> lock(g_entriesMutex);
            g_entries.clear();
        }
        sink_ = PlatformSetEventLogSink(CaptureEntry) != FALSE;
    }
    ~EventLogCapture() { PlatformSetEventLogSink(nullptr); }
    bool sink() const { return sink_; }

private:
    bool sink_ = false;
};

// Sets the console-mode flag for one scope.
class ConsoleMode {
public:
    explicit ConsoleMode(int value) : saved_(g_ConsoleMode) { g_ConsoleMode = value; }
    ~ConsoleMode() { g_ConsoleMode = saved_; }

private:
    int saved_;
};

const char kUsage[] =
    "Velmo -install          to install the service\n"
    "Velmo -remove           to remove the service\n"
    "Velmo -debug <params>   to run as a console app for debugging\n"
    "Velmo -exec  <params>   to execute the service kernel function\n"
    "Velmo -status           to show the profile, the service and the host entries\n"
    "\nStartServiceCtrlDispatcher being called.\n"
    "This may take several seconds.  Please wait.\n";

std::string WithoutCr(const std::string& text)
{
    std::string out;
    for (char c : text)
        if (c != '\r') out += c;
    return out;
}

struct Expected {
    DWORD state;
    DWORD checkPoint;
    DWORD accepted;
    DWORD waitHint;
};

void ExpectStatus(const Expected& e, const char* step)
{
    SCOPED_TRACE(step);
    EXPECT_EQ(g_ServiceStatus.dwServiceType, SERVICE_WIN32_OWN_PROCESS);
    EXPECT_EQ(g_ServiceStatus.dwCurrentState, e.state);
    EXPECT_EQ(g_ServiceStatus.dwCheckPoint, e.checkPoint);
    EXPECT_EQ(g_ServiceStatus.dwControlsAccepted, e.accepted);
    EXPECT_EQ(g_ServiceStatus.dwWaitHint, e.waitHint);
}
}  // namespace

// The test process is no service: every SetServiceStatus fails, so each
// report also writes the "SetServiceStatus" entry, while the status record
// shows what would have been reported.
TEST(ServiceStatus, ReportsFollowTheServiceLife)
{
    EventLogCapture capture;

    // Console mode: nothing is reported, nothing logged, the counter stays.
    {
        ConsoleMode console(1);
        SERVICE_STATUS before;
        memset(&g_ServiceStatus, 0x5a, sizeof(g_ServiceStatus));
        before = g_ServiceStatus;
        EXPECT_TRUE(ReportStatus(SERVICE_START_PENDING, 0, 3000));
        EXPECT_TRUE(ReportStatus(SERVICE_RUNNING, 0, 0));
        SetLastError(ERROR_ACCESS_DENIED);
        LogServiceError("SetServiceStatus");
        EXPECT_EQ(memcmp(&before, &g_ServiceStatus, sizeof(before)), 0);
        EXPECT_TRUE(Entries().empty());
    }

    ConsoleMode service(0);
    memset(&g_ServiceStatus, 0, sizeof(g_ServiceStatus));
    g_ServiceStatus.dwServiceType = SERVICE_WIN32_OWN_PROCESS;

    // One start-pending report from the service main, four from the kernel.
    for (DWORD i = 1; i <= 5; ++i) {
        EXPECT_FALSE(ReportStatus(SERVICE_START_PENDING, 0, 3000));
        ExpectStatus({SERVICE_START_PENDING, i, 0, 3000}, "start pending");
    }
    EXPECT_FALSE(ReportStatus(SERVICE_RUNNING, 0, 0));
    ExpectStatus({SERVICE_RUNNING, 0, SERVICE_ACCEPT_STOP, 0}, "running");

    ServiceCtrlHandler(SERVICE_CONTROL_INTERROGATE);
    ExpectStatus({SERVICE_RUNNING, 0, SERVICE_ACCEPT_STOP, 0}, "interrogate while running");

    // No kernel runs: the stop only reports.
    ServiceCtrlHandler(SERVICE_CONTROL_STOP);
    ExpectStatus({SERVICE_STOP_PENDING, 6, SERVICE_ACCEPT_STOP, 0}, "stop");
    ServiceCtrlHandler(SERVICE_CONTROL_INTERROGATE);
    ExpectStatus({SERVICE_STOP_PENDING, 7, SERVICE_ACCEPT_STOP, 0}, "interrogate while stopping");

    EXPECT_FALSE(ReportStatus(SERVICE_STOPPED, ERROR_FAILED_SERVICE_CONTROLLER_CONNECT, 0));
    ExpectStatus({SERVICE_STOPPED, 0, SERVICE_ACCEPT_STOP, 0}, "stopped");
    EXPECT_EQ(g_ServiceStatus.dwWin32ExitCode, ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);

    // The counter is never reset.
    EXPECT_FALSE(ReportStatus(SERVICE_START_PENDING, 0, 3000));
    ExpectStatus({SERVICE_START_PENDING, 8, 0, 3000}, "started again");

    if (!capture.sink()) return;
    std::vector<Entry> entries = Entries();
    ASSERT_EQ(entries.size(), 11u);
    for (const Entry& e : entries) {
        EXPECT_EQ(e.source, "VelmoService");
        EXPECT_EQ(e.type, EVENTLOG_ERROR_TYPE);
        EXPECT_EQ(e.line, "VelmoService error: 6 - SetServiceStatus");
    }
}

TEST(ServiceEventLog, EntryNamesTheServiceTheLastErrorAndTheText)
{
    EventLogCapture capture;
    if (!capture.sink()) GTEST_SKIP() << "entries go to the operating system's event log";
    ConsoleMode service(0);
    const struct {
        DWORD error;
        const char* text;
        const char* line;
    } cases[] = {
        {ERROR_FAILED_SERVICE_CONTROLLER_CONNECT, "StartServiceCtrlDispatcher failed.",
         "VelmoService error: 1063 - StartServiceCtrlDispatcher failed."},
        {0, "SetServiceStatus", "VelmoService error: 0 - SetServiceStatus"},
        // A code above 2^31 is shown as the signed number it is.
        {0xC0000005u, "x", "VelmoService error: -1073741819 - x"},
    };
    for (const auto& c : cases) {
        SetLastError(c.error);
        LogServiceError(c.text);
    }
    std::vector<Entry> entries = Entries();
    ASSERT_EQ(entries.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(entries[i].source, "VelmoService");
        EXPECT_EQ(entries[i].type, EVENTLOG_ERROR_TYPE);
        EXPECT_EQ(entries[i].line, cases[i].line);
    }
}

// The agent's reports: one entry each, whose only string is the report's
// line (the message table shows it as it is); none in the console modes.
TEST(ServiceEventLog, AgentReportsAreEntriesOfTheSource)
{
    EventLogCapture capture;
    if (!capture.sink()) GTEST_SKIP() << "entries go to the operating system's event log";
    {
        ConsoleMode console(1);
        ReportServiceEvent(kEventNoAddress, EVENTLOG_WARNING_TYPE, "not in a console");
    }
    ConsoleMode service(0);
    ReportServiceEvent(kEventHoldStarted, EVENTLOG_ERROR_TYPE,
                       "Host entry demo: updates are held after the answer \"200 badauth\".");
    ReportServiceEvent(kEventUpdateAccepted, EVENTLOG_INFORMATION_TYPE, "accepted - good");
    std::vector<Entry> entries = Entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].source, "VelmoService");
    EXPECT_EQ(entries[0].type, EVENTLOG_ERROR_TYPE);
    EXPECT_EQ(entries[0].line, "Host entry demo: updates are held after the answer \"200 badauth\".");
    EXPECT_EQ(entries[1].source, "VelmoService");
    EXPECT_EQ(entries[1].type, EVENTLOG_INFORMATION_TYPE);
    EXPECT_EQ(entries[1].line, "accepted - good");
}

// No argument, started from a console: the usage, then the dispatcher fails
// and the failure goes to the event log only.
TEST(ServiceEventLog, DispatcherStartedFromAConsoleLogsTheFailure)
{
    static char noSocket[] = "NOTIFY_SOCKET=";
    putenv(noSocket);
    EventLogCapture capture;
    ConsoleMode service(0);
    char program[] = "velmo";
    char* argv[] = {program, nullptr};
    testing::internal::CaptureStdout();
    int rc = VelmoMain(1, argv);
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(WithoutCr(out), kUsage);
    if (!capture.sink()) return;
    std::vector<Entry> entries = Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].source, "VelmoService");
    EXPECT_EQ(entries[0].type, EVENTLOG_ERROR_TYPE);
    EXPECT_EQ(entries[0].line, "VelmoService error: 1063 - StartServiceCtrlDispatcher failed.");
}

TEST(ServiceErrorText, SystemTextWithCodeOrEmptyWhenItDoesNotFit)
{
    char buffer[256];
    SetLastError(ERROR_SERVICE_EXISTS);
    std::string text = ErrorText(buffer, sizeof(buffer));
    EXPECT_GT(text.size(), strlen(" (0x431)"));
    EXPECT_EQ(text.substr(text.size() - 8), " (0x431)");
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
    if (PlatformHasSystemdEmulation()) {
        EXPECT_EQ(text, "The specified service already exists. (0x431)");
    }

    // The buffer must hold the system text n plus 14: one less gives "".
    char* system = nullptr;
    DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr,
                             ERROR_SERVICE_EXISTS, 0, (LPSTR)&system, 0, nullptr);
    ASSERT_GT(n, 2u);
    LocalFree((HLOCAL)system);
    memset(buffer, 'x', sizeof(buffer));
    SetLastError(ERROR_SERVICE_EXISTS);
    EXPECT_STREQ(ErrorText(buffer, (int)n + 14), text.c_str());
    memset(buffer, 'x', sizeof(buffer));
    SetLastError(ERROR_SERVICE_EXISTS);
    EXPECT_STREQ(ErrorText(buffer, (int)n + 13), "");
    // Nothing is written past the given size.
    EXPECT_EQ(buffer[n + 13], 'x');

    // A code without a system text.
    SetLastError(0x2000FFFFu);
    EXPECT_STREQ(ErrorText(buffer, sizeof(buffer)), "");
}

// The test program has no profile: the interval is the default 60 seconds,
// so a kernel that does not stop at once while waiting fails the test.
TEST(ServiceKernel, StopWhileWaitingEndsTheKernelAtOnce)
{
    ConsoleMode console(1);
    SERVICE_STATUS before = g_ServiceStatus;
    // Static: a kernel that never stops is left running when the test fails.
    static char program[] = "velmo";
    static char* argv[] = {program, nullptr};
    static std::atomic<bool> done{false};
    done = false;
    std::thread kernel([] {
        RunKernel(1, argv);
        done = true;
    });
    // The stop event exists only once the kernel has set up: ask until it ends.
    auto start = std::chrono::steady_clock::now();
    while (!done && std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
        StopKernel();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!done) {
        kernel.detach();
        FAIL() << "the kernel did not stop";
    }
    kernel.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    // Afterwards the event is gone: a stop does nothing.
    StopKernel();
    EXPECT_EQ(memcmp(&before, &g_ServiceStatus, sizeof(before)), 0);
}

// A stop also ends the waits of a pass in progress (here a 60-second pause
// on another thread), and stays until the next kernel starts.
TEST(ServiceKernel, StopEndsTheWaitsOfAPassInProgress)
{
    ConsoleMode console(1);
    static char program[] = "velmo";
    static char* argv[] = {program, nullptr};
    static std::atomic<int> paused{-1};
    static std::atomic<bool> done{false};
    paused = -1;
    done = false;
    PlatformSetStopRequest(0);
    std::thread pass([] { paused = PlatformStopWait(60000); });
    std::thread kernel([] {
        RunKernel(1, argv);
        done = true;
    });
    auto start = std::chrono::steady_clock::now();
    while ((paused < 0 || !done) && std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
        StopKernel();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pass.join();
    if (!done) {
        kernel.detach();
        FAIL() << "the kernel did not stop";
    }
    kernel.join();
    EXPECT_EQ(paused, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(PlatformStopRequested(), 1);
    PlatformSetStopRequest(0);
}

// Ctrl+C pressed again while the kernel is ending: a stop that comes while
// the kernel closes its stop event must not touch the closed event (stops
// from another thread without a pause, kernel after kernel).
TEST(ServiceKernel, StopsRacingTheKernelsEnd)
{
    ConsoleMode console(1);
    static char program[] = "velmo";
    static char* argv[] = {program, nullptr};
    static std::atomic<bool> done{false};
    std::atomic<bool> finished{false};
    std::thread stopper([&] {
        while (!finished) StopKernel();
    });
    auto start = std::chrono::steady_clock::now();
    int rounds = 0;
    for (; rounds < 200 && std::chrono::steady_clock::now() - start < std::chrono::seconds(20); ++rounds) {
        done = false;
        std::thread kernel([] {
            RunKernel(1, argv);
            done = true;
        });
        while (!done && std::chrono::steady_clock::now() - start < std::chrono::seconds(30))
            std::this_thread::yield();
        if (!done) {
            kernel.detach();
            break;
        }
        kernel.join();
    }
    finished = true;
    stopper.join();
    EXPECT_TRUE(done) << "a kernel did not stop in round " << rounds;
}
