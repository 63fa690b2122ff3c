/*
 * Holds one process-wide stop flag that any thread can set and poll, and a wait that sleeps in
 * short slices so a stop request ends it early with 0, while running out the time gives 1.
 */
#include "platform.h"

#include <atomic>

namespace {
std::atomic<int> g_stopRequested(0);
}  // namespace

void PlatformSetStopRequest(int requested)
{
    g_stopRequested.store(requested != 0 ? 1 : 0);
}

int PlatformStopRequested()
{
    return g_stopRequested.load();
}

int PlatformStopWait(int milliseconds)
{
    DWORD start = GetTickCount();
    for (;;) {
        if (PlatformStopRequested()) return 0;
        DWORD spent = GetTickCount() - start;
        if (milliseconds <= 0 || spent >= (DWORD)milliseconds) return 1;
        DWORD left = (DWORD)milliseconds - spent;
        Sleep(left < (DWORD)kPlatformStopSliceMs ? left : (DWORD)kPlatformStopSliceMs);
    }
}
