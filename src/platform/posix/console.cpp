// Console control events from signals: SIGINT is Ctrl+C, SIGQUIT Ctrl+Break,
// SIGTERM the console's close and SIGHUP a shutdown. The signal handler only
// writes the signal's number into a pipe; a console control thread of its
// own reads it and calls the handlers, the one added last first, as Windows
// calls them on its control thread. When none returns TRUE the signal takes
// its default action and ends the process, as Windows ends it.
//
// A Windows console control event never interrupts the program's work, but a
// signal interrupts the system call of the thread it lands on (select()
// fails with EINTR whatever SA_RESTART says). So once the control thread
// runs, the thread that added the first handler (the one doing the work)
// and the threads it starts later block these signals, and they are raised
// for the process rather than for the calling thread: only the control
// thread takes them.
#include "platform.h"

#include <atomic>
#include <csignal>
#include <mutex>
#include <thread>
#include <vector>

namespace {
const int kSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

std::mutex g_mutex;
std::vector<PHANDLER_ROUTINE> g_handlers;  // added last at the back
bool g_ignoreCtrlC = false;
bool g_started = false;
std::atomic<int> g_writeFd{-1};

DWORD EventOf(int sig)
{
    switch (sig) {
    case SIGINT: return CTRL_C_EVENT;
    case SIGQUIT: return CTRL_BREAK_EVENT;
    case SIGTERM: return CTRL_CLOSE_EVENT;
    default: return CTRL_SHUTDOWN_EVENT;
    }
}

void OnSignal(int sig)
{
    int saved = errno;
    unsigned char code = (unsigned char)sig;
    ssize_t n = write(g_writeFd.load(), &code, 1);
    (void)n;  // a full pipe drops the event, as a busy console would
    errno = saved;
}

void EndBySignal(int sig)
{
    signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    _exit(128 + sig);
}

void Deliver(int sig)
{
    DWORD event = EventOf(sig);
    std::vector<PHANDLER_ROUTINE> handlers;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (event == CTRL_C_EVENT && g_ignoreCtrlC) return;
        handlers = g_handlers;
    }
    for (auto it = handlers.rbegin(); it != handlers.rend(); ++it)
        if ((*it)(event)) return;
    EndBySignal(sig);
}

void ControlThread(int readFd, sigset_t hooked)
{
    // This thread takes the signals, even where they came in blocked.
    pthread_sigmask(SIG_UNBLOCK, &hooked, nullptr);
    for (;;) {
        unsigned char code = 0;
        ssize_t n = read(readFd, &code, 1);
        if (n == 1)
            Deliver(code);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            return;
    }
}

// Starts the control thread and hooks the signals (under g_mutex). A signal
// that is ignored (e.g. SIGHUP under nohup) stays ignored.
bool Start()
{
    if (g_started) return true;
    sigset_t hooked;
    sigemptyset(&hooked);
    for (int sig : kSignals) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaddset(&hooked, sig);
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    try {
        std::thread(ControlThread, fds[0], hooked).detach();
    } catch (...) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    g_writeFd.store(fds[1]);
    for (int sig : kSignals) {
        if (sigismember(&hooked, sig) != 1) continue;
        struct sigaction act;
        memset(&act, 0, sizeof(act));
        act.sa_handler = OnSignal;
        sigemptyset(&act.sa_mask);
        act.sa_flags = SA_RESTART;
        sigaction(sig, &act, nullptr);
    }
    pthread_sigmask(SIG_BLOCK, &hooked, nullptr);
    g_started = true;
    return true;
}
}  // namespace

BOOL PlatformRaiseConsoleCtrlEvent(DWORD ctrlType)
{
    for (int sig : kSignals) {
        if (EventOf(sig) == ctrlType) return kill(getpid(), sig) == 0 ? TRUE : FALSE;
    }
    return FALSE;
}

BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (handler == nullptr) {
        g_ignoreCtrlC = add != FALSE;
        if (!Start()) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return FALSE;
        }
        return TRUE;
    }
    if (add) {
        if (!Start()) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return FALSE;
        }
        g_handlers.push_back(handler);
        return TRUE;
    }
    for (auto it = g_handlers.rbegin(); it != g_handlers.rend(); ++it) {
        if (*it == handler) {
            g_handlers.erase(std::next(it).base());
            return TRUE;
        }
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}
