// Service control dispatcher under systemd (Type=notify): status reports go
// as sd_notify datagrams to $NOTIFY_SOCKET, systemd's SIGTERM comes to the
// service's control handler as SERVICE_CONTROL_STOP.
//
// The dispatcher's thread waits on a self-pipe fed by the SIGTERM handler,
// by SetServiceStatus and by the end of the service thread, and calls the
// control handler itself, as the Windows dispatcher calls it on its thread.
// A SIGTERM that comes while the service does not accept a stop yet (it is
// still starting) is held and delivered once it reports that it accepts one.
//
// Datagrams per reported state:
//   SERVICE_START_PENDING     "STATUS=Starting"
//   SERVICE_RUNNING           "READY=1\nSTATUS=Running"
//   SERVICE_STOP_PENDING      "STOPPING=1\nSTATUS=Stopping"
//   SERVICE_STOPPED           "STATUS=Stopped", or "STATUS=Stopped (error <n>)"
//                             with a Win32 exit code n other than 0
//   SERVICE_PAUSE_PENDING     "STATUS=Pausing"
//   SERVICE_PAUSED            "STATUS=Paused"
//   SERVICE_CONTINUE_PENDING  "STATUS=Continuing"
// A pending state with a wait hint adds "\nEXTEND_TIMEOUT_USEC=<hint x 1000>",
// which asks systemd, like the hint asks Windows, to wait that long for the
// next report.
#include "platform.h"

#include <atomic>
#include <csignal>
#include <cstddef>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>

struct VelmoServiceStatusObject {
    std::mutex mutex;
    bool active = false;        // a dispatcher runs
    LPHANDLER_FUNCTION handler = nullptr;
    SERVICE_STATUS status{};
    bool stopRequested = false;  // SIGTERM not yet delivered
    bool threadDone = false;
    sockaddr_un address{};
    socklen_t addressLength = 0;
};

namespace {
VelmoServiceStatusObject g_service;
std::atomic<int> g_wakeFd{-1};

const char kWakeStatus = 'S';
const char kWakeThreadEnd = 'E';
const char kWakeTerm = 'T';

void Wake(char code)
{
    int fd = g_wakeFd.load();
    if (fd >= 0) {
        ssize_t n = write(fd, &code, 1);
        (void)n;  // a full pipe already holds a wake-up
    }
}

void OnTerm(int)
{
    int saved = errno;
    Wake(kWakeTerm);
    errno = saved;
}

// NOTIFY_SOCKET: a path, or an abstract name when it starts with '@'.
bool NotifyAddress(sockaddr_un* addr, socklen_t* length)
{
    const char* name = getenv("NOTIFY_SOCKET");
    if (name == nullptr || (name[0] != '/' && name[0] != '@')) return false;
    size_t len = strlen(name);
    if (len < 2 || len >= sizeof(addr->sun_path)) return false;
    memset(addr, 0, sizeof(*addr));
    addr->sun_family = AF_UNIX;
    memcpy(addr->sun_path, name, len);
    if (name[0] == '@') {
        addr->sun_path[0] = 0;
        *length = (socklen_t)(offsetof(sockaddr_un, sun_path) + len);
    } else {
        *length = (socklen_t)(offsetof(sockaddr_un, sun_path) + len + 1);
    }
    return true;
}

int NewNotifySocket()
{
    return socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
}

// Checks that the service manager's socket takes datagrams.
bool CanReachManager(const sockaddr_un& addr, socklen_t length)
{
    int s = NewNotifySocket();
    if (s < 0) return false;
    bool ok = connect(s, reinterpret_cast<const sockaddr*>(&addr), length) == 0;
    close(s);
    return ok;
}

bool SendNotify(const sockaddr_un& addr, socklen_t length, const std::string& text)
{
    int s = NewNotifySocket();
    if (s < 0) return false;
    ssize_t n;
    do {
        n = sendto(s, text.data(), text.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&addr), length);
    } while (n < 0 && errno == EINTR);
    int saved = errno;
    close(s);
    errno = saved;
    return n == (ssize_t)text.size();
}

std::string NotifyText(const SERVICE_STATUS& st)
{
    std::string text;
    bool pending = false;
    switch (st.dwCurrentState) {
    case SERVICE_START_PENDING: text = "STATUS=Starting"; pending = true; break;
    case SERVICE_RUNNING: text = "READY=1\nSTATUS=Running"; break;
    case SERVICE_STOP_PENDING: text = "STOPPING=1\nSTATUS=Stopping"; pending = true; break;
    case SERVICE_STOPPED:
        text = "STATUS=Stopped";
        if (st.dwWin32ExitCode != 0) text += " (error " + std::to_string(st.dwWin32ExitCode) + ")";
        break;
    case SERVICE_PAUSE_PENDING: text = "STATUS=Pausing"; pending = true; break;
    case SERVICE_PAUSED: text = "STATUS=Paused"; break;
    case SERVICE_CONTINUE_PENDING: text = "STATUS=Continuing"; pending = true; break;
    }
    if (pending && st.dwWaitHint != 0) text += "\nEXTEND_TIMEOUT_USEC=" + std::to_string((uint64_t)st.dwWaitHint * 1000u);
    return text;
}

BOOL Fail(DWORD error)
{
    SetLastError(error);
    return FALSE;
}
}  // namespace

BOOL StartServiceCtrlDispatcherA(const SERVICE_TABLE_ENTRYA* serviceTable)
{
    if (serviceTable == nullptr || serviceTable[0].lpServiceName == nullptr || serviceTable[0].lpServiceProc == nullptr)
        return Fail(ERROR_INVALID_DATA);
    sockaddr_un addr;
    socklen_t addrLength = 0;
    if (!NotifyAddress(&addr, &addrLength) || !CanReachManager(addr, addrLength))
        return Fail(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);

    int fds[2];
    {
        std::lock_guard<std::mutex> lock(g_service.mutex);
        if (g_service.active) return Fail(ERROR_SERVICE_ALREADY_RUNNING);
        if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return Fail(ERROR_NOT_ENOUGH_MEMORY);
        g_service.active = true;
        g_service.handler = nullptr;
        g_service.status = SERVICE_STATUS{};
        g_service.status.dwCurrentState = SERVICE_START_PENDING;
        g_service.stopRequested = false;
        g_service.threadDone = false;
        g_service.address = addr;
        g_service.addressLength = addrLength;
    }
    g_wakeFd.store(fds[1]);
    struct sigaction term, previous;
    memset(&term, 0, sizeof(term));
    term.sa_handler = OnTerm;
    sigemptyset(&term.sa_mask);
    term.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &term, &previous);

    // The service main gets {service name}, as Windows passes it; the name
    // lives as long as the service thread may use it.
    std::string* name = new std::string(serviceTable[0].lpServiceName);
    LPSERVICE_MAIN_FUNCTIONA serviceMain = serviceTable[0].lpServiceProc;
    std::thread serviceThread;
    try {
        serviceThread = std::thread([name, serviceMain] {
            char* argv[2] = {&(*name)[0], nullptr};
            serviceMain(1, argv);
            {
                std::lock_guard<std::mutex> lock(g_service.mutex);
                g_service.threadDone = true;
            }
            Wake(kWakeThreadEnd);
        });
    } catch (...) {
        std::lock_guard<std::mutex> lock(g_service.mutex);
        g_service.threadDone = true;
    }

    for (;;) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, -1) < 0 && errno != EINTR) break;
        char codes[64];
        bool gotTerm = false;
        ssize_t n;
        while ((n = read(fds[0], codes, sizeof(codes))) > 0)
            for (ssize_t i = 0; i < n; ++i) gotTerm = gotTerm || codes[i] == kWakeTerm;

        LPHANDLER_FUNCTION deliver = nullptr;
        {
            std::lock_guard<std::mutex> lock(g_service.mutex);
            if (gotTerm) g_service.stopRequested = true;
            DWORD state = g_service.status.dwCurrentState;
            if (state == SERVICE_STOPPED || g_service.threadDone) break;
            // A stop that comes while one is pending is refused, as Windows refuses it.
            if (state == SERVICE_STOP_PENDING) g_service.stopRequested = false;
            if (g_service.stopRequested && g_service.handler != nullptr &&
                (g_service.status.dwControlsAccepted & SERVICE_ACCEPT_STOP)) {
                g_service.stopRequested = false;
                deliver = g_service.handler;
            }
        }
        if (deliver != nullptr) deliver(SERVICE_CONTROL_STOP);
    }

    bool started = true;
    // The service has stopped; its main normally returns right after. One
    // that hangs is left behind rather than holding up the process's end.
    bool done = false;
    for (int i = 0; i < 500 && !done; ++i) {
        {
            std::lock_guard<std::mutex> lock(g_service.mutex);
            done = g_service.threadDone;
        }
        if (!done) Sleep(10);
    }
    if (!serviceThread.joinable()) {
        delete name;
        started = false;
    } else if (done) {
        serviceThread.join();
        delete name;
    } else {
        serviceThread.detach();
    }

    sigaction(SIGTERM, &previous, nullptr);
    g_wakeFd.store(-1);
    {
        std::lock_guard<std::mutex> lock(g_service.mutex);
        g_service.active = false;
        g_service.handler = nullptr;
    }
    close(fds[0]);
    close(fds[1]);
    return started ? TRUE : Fail(ERROR_NOT_ENOUGH_MEMORY);
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerA(const char* serviceName, LPHANDLER_FUNCTION handler)
{
    if (serviceName == nullptr || handler == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(g_service.mutex);
    // An own-process service: Windows does not match the name either, but
    // there must be a service that the dispatcher runs.
    if (!g_service.active) {
        SetLastError(ERROR_SERVICE_NOT_IN_EXE);
        return nullptr;
    }
    g_service.handler = handler;
    return &g_service;
}

BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, LPSERVICE_STATUS status)
{
    if (status == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    if (status->dwCurrentState < SERVICE_STOPPED || status->dwCurrentState > SERVICE_PAUSED)
        return Fail(ERROR_INVALID_DATA);
    std::unique_lock<std::mutex> lock(g_service.mutex);
    if (handle != &g_service || !g_service.active || g_service.handler == nullptr) return Fail(ERROR_INVALID_HANDLE);
    // Reports go out in the order they were made: the lock is held while sending.
    if (!SendNotify(g_service.address, g_service.addressLength, NotifyText(*status)))
        return Fail(errno == ENOMEM || errno == ENOBUFS ? ERROR_NOT_ENOUGH_MEMORY : ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    g_service.status = *status;
    lock.unlock();
    Wake(kWakeStatus);
    return TRUE;
}
