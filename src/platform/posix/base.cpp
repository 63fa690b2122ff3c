/*
 * Supplies the basic Win32 subset on POSIX: a per-thread last error, atomic counters, a monotonic
 * tick count, kernel thread and process ids, the executable's path from /proc, Sleep, debugger
 * detection from /proc/self/status, and events. An event handle is the address of a heap Event
 * record. All events share one mutex and one condition variable, so SetEvent wakes every waiter
 * and each waiter re-checks only its own handles. CloseHandle deletes the handle as an Event under
 * that shared mutex. A static object sets glibc's malloc thresholds when the program's static
 * objects are constructed.
 */
#include "platform.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <ctime>
#include <malloc.h>
#include <mutex>
#include <sys/syscall.h>

namespace {
// One per thread, as in Win32: a SetLastError on one thread is never seen by GetLastError on
// another.
thread_local DWORD g_lastError = 0;

// A socket's buffers take the socket's own sizes (some MiB on loopback)
// and come and go with each connection. glibc maps blocks that large one
// by one and unmaps them when freed, until a freed one has raised its
// limits to about these values; starting with them lets the first pass
// reuse heap memory as every later one does. Untouched pages of a buffer
// take no memory.
struct HeapLimits {
    HeapLimits()
    {
#if defined(M_MMAP_THRESHOLD) && defined(M_TRIM_THRESHOLD)
        // 4 << 20 is 4 MiB and 8 << 20 is 8 MiB. Setting them before any large allocation means
        // the first pass already gets the limits that later passes would reach on their own.
        mallopt(M_MMAP_THRESHOLD, 4 << 20);
        mallopt(M_TRIM_THRESHOLD, 8 << 20);
#endif
    }
} g_heapLimits;

// Every event shares one mutex and condition: a wait on several events
// wakes on any SetEvent and re-checks its own events.
std::mutex g_eventMutex;
std::condition_variable g_eventCond;

struct Event {
    bool manualReset;
    bool signaled;
};

// The caller holds g_eventMutex. Taking the signal resets an auto-reset event, so exactly one
// waiter wins it. A manual-reset event stays set for every waiter.
bool TakeSignaled(Event* e)
{
    if (!e->signaled) return false;
    if (!e->manualReset) e->signaled = false;
    return true;
}
}  // namespace

LONG InterlockedIncrement(LONG volatile* value)
{
    // Returns the new value, as the Win32 calls do: 0 becomes 1 and returns 1.
    return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST);
}

LONG InterlockedDecrement(LONG volatile* value)
{
    return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST);
}

DWORD GetTickCount()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Counts milliseconds from an arbitrary fixed point. The DWORD cast wraps every 2^32 ms (about
    // 49.7 days), like the Windows tick count, so only differences between two readings are
    // meaningful.
    uint64_t ms = (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
    return (DWORD)ms;
}

DWORD GetCurrentThreadId()
{
    // The kernel's thread id, which can be shown in logs next to the process id, rather than the
    // opaque pthread_self value.
    return (DWORD)syscall(SYS_gettid);
}

DWORD GetCurrentProcessId()
{
    return (DWORD)getpid();
}

DWORD GetModuleFileNameA(HMODULE, char* buffer, DWORD size)
{
    if (buffer == nullptr || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    char path[4096];
    // readlink writes no terminating zero and returns the byte count. A longer path is cut at 4095
    // bytes.
    ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n < 0) {
        buffer[0] = 0;
        SetLastError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    DWORD len = (DWORD)n;
    // A 20-byte path into size 10 copies 9 bytes plus the zero, returns 9 and sets
    // ERROR_INSUFFICIENT_BUFFER. A path that fits leaves the last error as it was.
    if (len >= size) {
        len = size - 1;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
    }
    memcpy(buffer, path, len);
    buffer[len] = 0;
    return len;
}

void Sleep(DWORD milliseconds)
{
    timespec ts;
    ts.tv_sec = milliseconds / 1000;
    ts.tv_nsec = (long)(milliseconds % 1000) * 1000000L;
    // nanosleep writes the time still left back into ts, so a signal that interrupts it resumes
    // with only the remainder instead of starting over.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

DWORD GetLastError()
{
    return g_lastError;
}

void SetLastError(DWORD code)
{
    g_lastError = code;
}

int lstrlenA(const char* text)
{
    return text == nullptr ? 0 : (int)strlen(text);
}

BOOL IsDebuggerPresent()
{
    FILE* f = fopen("/proc/self/status", "r");
    if (f == nullptr) return FALSE;
    char line[256];
    BOOL traced = FALSE;
    while (fgets(line, sizeof(line), f) != nullptr) {
        // "TracerPid:" is 10 characters long. The number after it is the tracing process's id, 0
        // when nothing traces this process.
        if (strncmp(line, "TracerPid:", 10) == 0) {
            traced = atoi(line + 10) != 0;
            break;
        }
    }
    fclose(f);
    return traced;
}

void DebugBreak()
{
    // Under a debugger SIGTRAP stops the process there; without one its default action ends the
    // process.
    raise(SIGTRAP);
}

HANDLE CreateEventA(void*, BOOL manualReset, BOOL initialState, const char*)
{
    // With nothrow a failed allocation gives null, which is also CreateEvent's failure value.
    Event* e = new (std::nothrow) Event{manualReset != FALSE, initialState != FALSE};
    if (e == nullptr) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return e;
}

BOOL SetEvent(HANDLE event)
{
    if (event == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    {
        std::lock_guard<std::mutex> lock(g_eventMutex);
        // Setting under the mutex means a waiter between its check and its sleep cannot miss the
        // event. notify_all after the unlock wakes the waiters of every event, not only this one.
        static_cast<Event*>(event)->signaled = true;
    }
    g_eventCond.notify_all();
    return TRUE;
}

BOOL ResetEvent(HANDLE event)
{
    if (event == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(g_eventMutex);
    static_cast<Event*>(event)->signaled = false;
    return TRUE;
}

BOOL CloseHandle(HANDLE handle)
{
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(g_eventMutex);
    // Holding the shared mutex keeps a waiter from reading the event while it is freed.
    delete static_cast<Event*>(handle);
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds)
{
    if (count == 0 || handles == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    for (DWORD i = 0; i < count; ++i) {
        if (handles[i] == nullptr) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
    }
    // Runs under g_eventMutex. With waitAll nothing is taken until all handles are signaled, and
    // the result is WAIT_OBJECT_0. Otherwise the first signaled handle in array order wins: with a
    // and b both set, it returns WAIT_OBJECT_0 and an auto-reset b stays set.
    auto ready = [&](DWORD* which) {
        if (waitAll) {
            for (DWORD i = 0; i < count; ++i)
                if (!static_cast<Event*>(handles[i])->signaled) return false;
            for (DWORD i = 0; i < count; ++i) TakeSignaled(static_cast<Event*>(handles[i]));
            *which = 0;
            return true;
        }
        for (DWORD i = 0; i < count; ++i) {
            if (TakeSignaled(static_cast<Event*>(handles[i]))) {
                *which = i;
                return true;
            }
        }
        return false;
    };
    std::unique_lock<std::mutex> lock(g_eventMutex);
    DWORD which = 0;
    // INFINITE has no deadline. Any other value uses a fixed steady-clock deadline, so wakes
    // caused by other events do not lengthen the wait. At the deadline the predicate is checked
    // once more, so an event set just then still counts.
    if (milliseconds == INFINITE) {
        g_eventCond.wait(lock, [&] { return ready(&which); });
        return WAIT_OBJECT_0 + which;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    if (g_eventCond.wait_until(lock, deadline, [&] { return ready(&which); }))
        return WAIT_OBJECT_0 + which;
    return WAIT_TIMEOUT;
}

int _stricmp(const char* a, const char* b)
{
    // Case-insensitive under the LC_CTYPE locale, which SetCharTypeLocale sets to "C".
    return strcasecmp(a, b);
}

int _strnicmp(const char* a, const char* b, size_t count)
{
    return strncasecmp(a, b, count);
}
