// Windows: the service control manager, the event log and console control
// are the system's own; the emulation controls have nothing to steer.
#include "platform.h"

BOOL PlatformHasSystemdEmulation()
{
    return FALSE;
}

void PlatformSetServiceUnitDir(const char*)
{
}

void PlatformSetServiceControlCommand(const char*)
{
}

BOOL PlatformSetEventLogSink(PlatformEventLogSink)
{
    return FALSE;
}

BOOL PlatformRaiseConsoleCtrlEvent(DWORD)
{
    return FALSE;
}
