// Service control dispatcher. Where services are emulated it speaks the
// sd_notify protocol: the test binds the datagram socket that NOTIFY_SOCKET
// names, plays systemd's part and sends SIGTERM. Without a service manager
// (a console start) the dispatcher fails on every platform.
#include "platform.h"
#include "paths.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {
// putenv keeps the text itself: these buffers live for the process.
char g_noSocket[] = "NOTIFY_SOCKET=";
char g_socketVar[300];

void SetNotifySocket(const std::string& name)
{
    if (name.empty()) {
        putenv(g_noSocket);
        return;
    }
    snprintf(g_socketVar, sizeof(g_socketVar), "NOTIFY_SOCKET=%s", name.c_str());
    putenv(g_socketVar);
}

// The unix-domain socket address (family, then the path) spelled out here,
// so that the test reads the same on every platform.
struct UnixAddress {
    unsigned short family;
    char path[108];
};

// systemd's end of the notification socket.
class NotifyListener {
public:
    ~NotifyListener()
    {
        if (s_ != INVALID_SOCKET) closesocket(s_);
    }

    // name: a path, or an abstract name after '@'.
    bool Open(const std::string& name)
    {
        s_ = socket(AF_UNIX, SOCK_DGRAM, 0);
        if (s_ == INVALID_SOCKET || name.size() >= sizeof(UnixAddress::path)) return false;
        UnixAddress a;
        memset(&a, 0, sizeof(a));
        a.family = AF_UNIX;
        memcpy(a.path, name.data(), name.size());
        int length = (int)(sizeof(a.family) + name.size());
        if (name[0] == '@')
            a.path[0] = 0;
        else
            ++length;
        return bind(s_, reinterpret_cast<sockaddr*>(&a), length) == 0;
    }

    // The next datagram, or "" when none came within the time.
    std::string Receive(int milliseconds)
    {
        if (SockWait(s_, 0, milliseconds) <= 0) return std::string();
        char buffer[1024];
        int n = (int)recv(s_, buffer, (int)sizeof(buffer), 0);
        return n > 0 ? std::string(buffer, (size_t)n) : std::string();
    }

private:
    SOCKET s_ = INVALID_SOCKET;
};

// What the test service saw and did.
enum class Mode { StopOnSignal, SignalWhileStarting, FailAtStart, ReturnWithoutReport };
struct ServiceRun {
    Mode mode = Mode::StopOnSignal;
    HANDLE stop = nullptr;
    SERVICE_STATUS_HANDLE status = nullptr;
    std::atomic<DWORD> serviceThread{0};
    std::atomic<DWORD> handlerThread{0};
    std::atomic<int> stopControls{0};
    std::atomic<int> otherControls{0};
    std::atomic<bool> stopSeenWhileStarting{false};
    std::atomic<bool> stopped{false};
    DWORD argc = 0;
    std::string argv0;
};
ServiceRun* g_run = nullptr;

BOOL Report(DWORD state, DWORD exitCode, DWORD waitHint)
{
    SERVICE_STATUS st;
    memset(&st, 0, sizeof(st));
    st.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    st.dwCurrentState = state;
    st.dwControlsAccepted = state == SERVICE_START_PENDING ? 0 : SERVICE_ACCEPT_STOP;
    st.dwWin32ExitCode = exitCode;
    st.dwWaitHint = waitHint;
    return SetServiceStatus(g_run->status, &st);
}

void WINAPI TestHandler(DWORD control)
{
    g_run->handlerThread = GetCurrentThreadId();
    if (control != SERVICE_CONTROL_STOP) {
        ++g_run->otherControls;
        return;
    }
    ++g_run->stopControls;
    Report(SERVICE_STOP_PENDING, 0, 0);
    SetEvent(g_run->stop);
}

void WINAPI TestServiceMain(DWORD argc, LPSTR* argv)
{
    g_run->serviceThread = GetCurrentThreadId();
    g_run->argc = argc;
    g_run->argv0 = argc > 0 && argv != nullptr && argv[0] != nullptr ? argv[0] : "";
    if (g_run->mode == Mode::ReturnWithoutReport) return;
    g_run->status = RegisterServiceCtrlHandlerA("VelmoTestService", TestHandler);
    if (g_run->status == nullptr) return;
    if (g_run->mode == Mode::FailAtStart) {
        Report(SERVICE_START_PENDING, 0, 0);
        Report(SERVICE_STOPPED, ERROR_ACCESS_DENIED, 0);
        return;
    }
    Report(SERVICE_START_PENDING, 0, 3000);
    if (g_run->mode == Mode::SignalWhileStarting) {
        std::raise(SIGTERM);
        Sleep(300);
        g_run->stopSeenWhileStarting = g_run->stopControls.load() != 0;
    }
    Report(SERVICE_RUNNING, 0, 0);
    // Bounded, so that a dispatcher that lost the stop fails the test
    // instead of hanging it.
    g_run->stopped = WaitForSingleObject(g_run->stop, 10000) == WAIT_OBJECT_0;
    Report(SERVICE_STOPPED, 0, 0);
}

class Dispatcher : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!PlatformHasSystemdEmulation()) GTEST_SKIP() << "the operating system's own service control manager";
        run_.stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        g_run = &run_;
    }

    void TearDown() override
    {
        SetNotifySocket("");
        if (run_.stop != nullptr) CloseHandle(run_.stop);
        g_run = nullptr;
    }

    // Runs the dispatcher on this thread while a listener thread collects
    // the datagrams (and sends SIGTERM once the service is ready, when
    // asked to); returns them.
    std::vector<std::string> RunDispatcher(const std::string& socketName, bool stopWhenReady, BOOL* result)
    {
        NotifyListener listener;
        EXPECT_TRUE(listener.Open(socketName));
        SetNotifySocket(socketName);
        std::vector<std::string> received;
        std::thread manager([&] {
            for (;;) {
                std::string m = listener.Receive(15000);
                if (m.empty()) break;
                received.push_back(m);
                if (stopWhenReady && m.compare(0, 7, "READY=1") == 0) std::raise(SIGTERM);
                if (m.compare(0, 14, "STATUS=Stopped") == 0) break;
            }
        });
        SERVICE_TABLE_ENTRYA table[] = {{(LPSTR) "VelmoTestService", TestServiceMain}, {nullptr, nullptr}};
        *result = StartServiceCtrlDispatcherA(table);
        manager.join();
        return received;
    }

    ServiceRun run_;
};

const std::vector<std::string> kStartRunStop = {
    "STATUS=Starting\nEXTEND_TIMEOUT_USEC=3000000",
    "READY=1\nSTATUS=Running",
    "STOPPING=1\nSTATUS=Stopping",
    "STATUS=Stopped",
};

TEST_F(Dispatcher, ReportsToSystemdAndStopsOnSigterm)
{
    std::string path = testpaths::ScratchDir("dispatch_notify") + "/notify";
    std::string abstractName = "@velmo-test-notify-" + std::to_string(GetCurrentProcessId());
    for (const std::string& name : {abstractName, path}) {
        SCOPED_TRACE(name);
        ResetEvent(run_.stop);
        run_.stopControls = 0;
        BOOL ok = FALSE;
        std::vector<std::string> received = RunDispatcher(name, true, &ok);
        EXPECT_TRUE(ok) << GetLastError();
        EXPECT_EQ(kStartRunStop, received);
        EXPECT_TRUE(run_.stopped);
        EXPECT_EQ(1, run_.stopControls.load());
        EXPECT_EQ(0, run_.otherControls.load());
        // The handler runs on the dispatcher's thread, the service main on
        // a thread of its own, with the service name as its argument.
        EXPECT_EQ(GetCurrentThreadId(), run_.handlerThread.load());
        EXPECT_NE(GetCurrentThreadId(), run_.serviceThread.load());
        EXPECT_EQ(1u, run_.argc);
        EXPECT_EQ("VelmoTestService", run_.argv0);
    }
    // The service is gone with the dispatcher.
    SERVICE_STATUS st;
    memset(&st, 0, sizeof(st));
    st.dwCurrentState = SERVICE_RUNNING;
    EXPECT_FALSE(SetServiceStatus(run_.status, &st));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
}

TEST_F(Dispatcher, StopWhileStartingWaitsUntilTheServiceAcceptsIt)
{
    run_.mode = Mode::SignalWhileStarting;
    BOOL ok = FALSE;
    std::vector<std::string> received =
        RunDispatcher("@velmo-test-start-" + std::to_string(GetCurrentProcessId()), false, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(kStartRunStop, received);
    EXPECT_FALSE(run_.stopSeenWhileStarting);
    EXPECT_TRUE(run_.stopped);
    EXPECT_EQ(1, run_.stopControls.load());
}

TEST_F(Dispatcher, FailedStartReportsTheExitCode)
{
    run_.mode = Mode::FailAtStart;
    BOOL ok = FALSE;
    std::vector<std::string> received =
        RunDispatcher("@velmo-test-fail-" + std::to_string(GetCurrentProcessId()), false, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ((std::vector<std::string>{"STATUS=Starting", "STATUS=Stopped (error 5)"}), received);
    EXPECT_EQ(0, run_.stopControls.load());
}

TEST_F(Dispatcher, ReturnsWhenTheServiceMainEndsWithoutStopping)
{
    run_.mode = Mode::ReturnWithoutReport;
    std::string name = "@velmo-test-return-" + std::to_string(GetCurrentProcessId());
    NotifyListener listener;
    ASSERT_TRUE(listener.Open(name));
    SetNotifySocket(name);
    SERVICE_TABLE_ENTRYA table[] = {{(LPSTR) "VelmoTestService", TestServiceMain}, {nullptr, nullptr}};
    EXPECT_TRUE(StartServiceCtrlDispatcherA(table));
    EXPECT_EQ("", listener.Receive(100));
}

TEST_F(Dispatcher, StatusReportsAreChecked)
{
    SERVICE_STATUS st;
    memset(&st, 0, sizeof(st));
    st.dwCurrentState = 9;
    EXPECT_FALSE(SetServiceStatus(nullptr, &st));
    EXPECT_EQ(ERROR_INVALID_DATA, GetLastError());
    st.dwCurrentState = SERVICE_RUNNING;
    EXPECT_FALSE(SetServiceStatus(nullptr, &st));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
    EXPECT_FALSE(SetServiceStatus(nullptr, nullptr));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());

    // A socket nobody listens on is no service manager.
    SetNotifySocket("@velmo-test-nobody-" + std::to_string(GetCurrentProcessId()));
    SERVICE_TABLE_ENTRYA table[] = {{(LPSTR) "VelmoTestService", TestServiceMain}, {nullptr, nullptr}};
    EXPECT_FALSE(StartServiceCtrlDispatcherA(table));
    EXPECT_EQ(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT, GetLastError());
    SetNotifySocket("relative/path");
    EXPECT_FALSE(StartServiceCtrlDispatcherA(table));
    EXPECT_EQ(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT, GetLastError());
    EXPECT_FALSE(StartServiceCtrlDispatcherA(nullptr));
    EXPECT_EQ(ERROR_INVALID_DATA, GetLastError());
}

void WINAPI NeverRunServiceMain(DWORD, LPSTR*)
{
    ADD_FAILURE() << "no service runs from a console";
}

void WINAPI NoHandler(DWORD)
{
}

// On every platform: started from a console, not by the service manager.
TEST(DispatcherFromConsole, FailsToConnect)
{
    SetNotifySocket("");
    SERVICE_TABLE_ENTRYA table[] = {{(LPSTR) "VelmoTestService", NeverRunServiceMain}, {nullptr, nullptr}};
    SetLastError(0);
    EXPECT_FALSE(StartServiceCtrlDispatcherA(table));
    EXPECT_EQ(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT, GetLastError());

    EXPECT_EQ(nullptr, RegisterServiceCtrlHandlerA("VelmoTestService", NoHandler));
    if (PlatformHasSystemdEmulation()) {
        EXPECT_EQ(ERROR_SERVICE_NOT_IN_EXE, GetLastError());
    }
}
}  // namespace
