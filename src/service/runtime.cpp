#include "service.h"

#include "agentevents.h"
#include "exception.h"
#include "runcycle.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

SERVICE_STATUS g_ServiceStatus;

namespace {
SERVICE_STATUS_HANDLE g_StatusHandle = nullptr;
DWORD g_CheckPoint = 1;
DWORD g_SavedError = 0;
HANDLE g_StopEvent = nullptr;

// The control handler (dispatcher or console control thread) and the
// kernel's thread meet on the status record and the stop event. Each report
// is made whole under g_StatusLock; the stop event is published, set and
// withdrawn under g_StopLock, so that a stop coming while the kernel ends
// never sets an event that is being closed.
std::mutex g_StatusLock;
std::mutex g_StopLock;
}  // namespace

void ReportServiceEvent(DWORD id, WORD type, const char* text)
{
    if (g_ConsoleMode) return;
    HANDLE source = RegisterEventSourceA(nullptr, kServiceName);
    if (source == nullptr) return;
    // The message table's text for every id is the line itself (%1).
    const char* strings[1] = {text};
    ReportEventA(source, type, 0, id, nullptr, 1, 0, strings, nullptr);
    DeregisterEventSource(source);
}

void WINAPI ServiceMain(DWORD argc, LPSTR* argv)
{
    // The passes run on this thread: make its crashes reported too.
    InstallCrashHandler();
    // What users must know goes to the event log; there is no console.
    SetAgentEventSink(ReportServiceEvent);
    SetAgentConsole(0);
    g_StatusHandle = RegisterServiceCtrlHandlerA(kServiceName, ServiceCtrlHandler);
    if (g_StatusHandle == nullptr) return;
    g_ServiceStatus.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    g_ServiceStatus.dwServiceSpecificExitCode = 0;
    if (ReportStatus(SERVICE_START_PENDING, 0, 3000)) RunKernel((int)argc, argv);
    ReportStatus(SERVICE_STOPPED, g_SavedError, 0);
}

void WINAPI ServiceCtrlHandler(DWORD control)
{
    if (control == SERVICE_CONTROL_STOP) {
        ReportStatus(SERVICE_STOP_PENDING, 0, 0);
        StopKernel();
        return;
    }
    ReportStatus(g_ServiceStatus.dwCurrentState, 0, 0);
}

BOOL ReportStatus(DWORD state, DWORD exitCode, DWORD waitHint)
{
    if (g_ConsoleMode) return TRUE;
    std::lock_guard<std::mutex> lock(g_StatusLock);
    g_ServiceStatus.dwControlsAccepted = state == SERVICE_START_PENDING ? 0 : SERVICE_ACCEPT_STOP;
    g_ServiceStatus.dwCurrentState = state;
    g_ServiceStatus.dwWin32ExitCode = exitCode;
    g_ServiceStatus.dwWaitHint = waitHint;
    if (state == SERVICE_RUNNING || state == SERVICE_STOPPED)
        g_ServiceStatus.dwCheckPoint = 0;
    else
        g_ServiceStatus.dwCheckPoint = g_CheckPoint++;
    BOOL ok = SetServiceStatus(g_StatusHandle, &g_ServiceStatus);
    if (!ok) LogServiceError("SetServiceStatus");
    return ok;
}

void LogServiceError(const char* text)
{
    if (g_ConsoleMode) return;
    g_SavedError = GetLastError();
    HANDLE source = RegisterEventSourceA(nullptr, kServiceName);
    char line[256];
    snprintf(line, sizeof(line), "%s error: %d", kServiceName, (int)g_SavedError);
    if (source != nullptr) {
        const char* strings[2] = {line, text};
        ReportEventA(source, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 2, 0, strings, nullptr);
        DeregisterEventSource(source);
    }
}

void RunKernel(int argc, char** argv)
{
    HANDLE events[2] = {nullptr, nullptr};
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    SECURITY_ATTRIBUTES attributes;

    if (!ReportStatus(SERVICE_START_PENDING, 0, 3000)) goto cleanup;
    events[0] = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (events[0] == nullptr) goto cleanup;
    {
        std::lock_guard<std::mutex> lock(g_StopLock);
        g_StopEvent = events[0];
        PlatformSetStopRequest(0);
    }
    if (!ReportStatus(SERVICE_START_PENDING, 0, 3000)) goto cleanup;
    events[1] = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (events[1] == nullptr) goto cleanup;
    if (!ReportStatus(SERVICE_START_PENDING, 0, 3000)) goto cleanup;
    descriptor = (PSECURITY_DESCRIPTOR)malloc(SECURITY_DESCRIPTOR_MIN_LENGTH);
    if (descriptor == nullptr) goto cleanup;
    if (!InitializeSecurityDescriptor(descriptor, SECURITY_DESCRIPTOR_REVISION)) goto cleanup;
    if (!SetSecurityDescriptorDacl(descriptor, TRUE, nullptr, FALSE)) goto cleanup;
    attributes.nLength = sizeof(attributes);
    attributes.lpSecurityDescriptor = descriptor;
    attributes.bInheritHandle = TRUE;
    (void)attributes;
    if (!ReportStatus(SERVICE_START_PENDING, 0, 3000)) goto cleanup;
    if (!ReportStatus(SERVICE_RUNNING, 0, 0)) goto cleanup;
    {
        DWORD interval = (DWORD)ReadServiceTimeout(argv) * 1000u;
        while (WaitForMultipleObjects(2, events, FALSE, interval) == WAIT_TIMEOUT)
            RunHostList(argc, argv);
    }

cleanup:
    if (events[0] != nullptr) {
        std::lock_guard<std::mutex> lock(g_StopLock);
        // The stop request stays set: the pass on this thread has ended, and
        // anything still running winds up too. The next kernel clears it.
        g_StopEvent = nullptr;
        CloseHandle(events[0]);
    }
    if (events[1] != nullptr) CloseHandle(events[1]);
    free(descriptor);
}

void StopKernel()
{
    std::lock_guard<std::mutex> lock(g_StopLock);
    if (g_StopEvent == nullptr) return;
    // The flag ends every wait of a pass in progress; the event ends the
    // kernel's own wait.
    PlatformSetStopRequest(1);
    SetEvent(g_StopEvent);
}
