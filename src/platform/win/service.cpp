// Windows: the service control manager, the event log and console control
// are the system's own; the emulation controls have nothing to steer.
#include "platform.h"

#include <cstdio>
#include <cstring>

// On Windows these emulation hooks do nothing, and those returning BOOL report FALSE.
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

namespace {
// The source name is appended to this key, which is why it ends in a backslash.
const char kEventLogKey[] = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\";
}  // namespace

BOOL PlatformRegisterEventSource(const char* source, const char* messageFile)
{
    char keyName[300];
    snprintf(keyName, sizeof(keyName), "%s%s", kEventLogKey, source);
    HKEY key = nullptr;
    // Creates the key, or opens it if it exists, with access only to set values.
    LONG rc = RegCreateKeyExA(HKEY_LOCAL_MACHINE, keyName, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                              nullptr, &key, nullptr);
    if (rc == ERROR_SUCCESS) {
        rc = RegSetValueExA(key, "EventMessageFile", 0, REG_EXPAND_SZ, (const BYTE*)messageFile,
                            (DWORD)strlen(messageFile) + 1);
        // The message file is stored as REG_EXPAND_SZ, so environment references in it are
        // expanded when it is read; the length counts its zero byte.
        DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
        if (rc == ERROR_SUCCESS)
            rc = RegSetValueExA(key, "TypesSupported", 0, REG_DWORD, (const BYTE*)&types, sizeof(types));
        RegCloseKey(key);
    }
    // rc holds the first failure of the create or of either value write, and that code becomes the
    // thread's last error.
    if (rc != ERROR_SUCCESS) {
        SetLastError((DWORD)rc);
        return FALSE;
    }
    return TRUE;
}

BOOL PlatformRemoveEventSource(const char* source)
{
    char keyName[300];
    snprintf(keyName, sizeof(keyName), "%s%s", kEventLogKey, source);
    LONG rc = RegDeleteKeyA(HKEY_LOCAL_MACHINE, keyName);
    // A source without a key counts as removed, so removing it twice succeeds.
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) {
        SetLastError((DWORD)rc);
        return FALSE;
    }
    return TRUE;
}
