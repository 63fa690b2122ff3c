/*
 * Reads the first command-line switch and either runs a one-shot console action and exits, or
 * hands the process to the service control dispatcher. The actions are installing or removing the
 * service through the service control manager, running the kernel or a single pass under a console
 * Ctrl handler, and showing status. Install registers the quoted module path and an event source.
 * Remove polls the service until it stops before deleting it. ErrorText writes the last system
 * error into one shared buffer, so each result must be used before the next call.
 */
#include "service.h"

#include "runcycle.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

const char* const kServiceName = "VelmoService";
const char* const kDisplayName = "Dynamic DNS Service";
const char* const kAppName = "Velmo";

// Set to 1 by -debug and -exec before any work starts; status reports and event-log writes test it
// and do nothing in console mode.
int g_ConsoleMode = 0;

namespace {
// Filled by ErrorText; every call overwrites it.
char g_ErrorBuffer[256];

// Service dependencies: an empty double-NUL-terminated list.
const char kNoDependencies[2] = {0, 0};

// A writable copy of the service name, because a dispatch table entry takes a non-const char
// pointer.
char kServiceNameBuffer[] = "VelmoService";

// The all-null entry ends the table.
SERVICE_TABLE_ENTRYA g_DispatchTable[] = {
    {kServiceNameBuffer, ServiceMain},
    {nullptr, nullptr},
};

// Case-insensitive, so -Install and /INSTALL both match.
int IsCommand(const char* arg, const char* word)
{
    return _stricmp(arg, word) == 0;
}

void PrintUsage()
{
    printf("%s -install          to install the service\n", kAppName);
    printf("%s -remove           to remove the service\n", kAppName);
    printf("%s -debug <params>   to run as a console app for debugging\n", kAppName);
    printf("%s -exec  <params>   to execute the service kernel function\n", kAppName);
    printf("%s -status           to show the profile, the service and the host entries\n", kAppName);
    // The usage text is printed on every path that reaches the dispatcher, including a normal
    // start by the service manager and an unknown switch.
    printf("\nStartServiceCtrlDispatcher being called.\n");
    printf("This may take several seconds.  Please wait.\n");
    fflush(stdout);
}
}  // namespace

int VelmoMain(int argc, char** argv)
{
    // The word after the sign must match whole: -inst matches nothing and falls through to the
    // dispatcher.
    if (argc > 1 && argv[1] != nullptr && (argv[1][0] == '-' || argv[1][0] == '/')) {
        const char* word = argv[1] + 1;
        int known = 1;
        if (IsCommand(word, "install")) {
            InstallService();
        } else if (IsCommand(word, "remove")) {
            RemoveService();
        } else if (IsCommand(word, "debug")) {
            g_ConsoleMode = 1;
            RunDebug(argc, argv);
        } else if (IsCommand(word, "exec")) {
            g_ConsoleMode = 1;
            RunExec(argc, argv);
        } else if (IsCommand(word, "status")) {
            RunStatus();
        } else {
            known = 0;
        }
        if (known) {
            fflush(stdout);
            // A recognised switch never reaches the dispatcher, and the exit status is 0 whatever
            // the action's outcome.
            exit(0);
        }
    }
    PrintUsage();
    // Started from a console, this call fails and the error goes to the event log; under the
    // service manager it returns only after the service has stopped.
    if (!StartServiceCtrlDispatcherA(g_DispatchTable))
        LogServiceError("StartServiceCtrlDispatcher failed.");
    return 0;
}

void InstallService()
{
    char path[512];
    // A path cut short to fit the buffer would register a program that does
    // not exist. A cut path fills the buffer (its length is the buffer's
    // size, or one less where the terminator is not counted) and comes with
    // ERROR_INSUFFICIENT_BUFFER.
    SetLastError(ERROR_SUCCESS);
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof(path));
    if (length >= sizeof(path) - 1 && GetLastError() == ERROR_INSUFFICIENT_BUFFER) length = 0;
    if (length == 0) {
        printf("Unable to install %s - %s\n", kDisplayName, ErrorText(g_ErrorBuffer, sizeof(g_ErrorBuffer)));
        return;
    }
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (manager == nullptr) {
        printf("OpenSCManager failed - %s\n", ErrorText(g_ErrorBuffer, sizeof(g_ErrorBuffer)));
        return;
    }
    // The path is registered in double quotes: unquoted, a path with blanks
    // such as C:\Program Files\Velmo\velmo.exe is read up to each blank in
    // turn, so a C:\Program.exe would be started in the service's place.
    char command[sizeof(path) + 2];
    // The worst case fits exactly: a 511-character path, two quotes and the terminator fill all
    // 514 bytes.
    snprintf(command, sizeof(command), "\"%s\"", path);
    // Demand start means the service runs only when started explicitly; the null account makes it
    // run as LocalSystem.
    SC_HANDLE service = CreateServiceA(manager, kServiceName, kDisplayName, SERVICE_ALL_ACCESS,
                                       SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                       SERVICE_ERROR_NORMAL, command, nullptr, nullptr,
                                       kNoDependencies, nullptr, nullptr);
    if (service != nullptr) {
        printf("%s installed.\n", kDisplayName);
        CloseServiceHandle(service);
        // The event log finds the texts of our entries in the program.
        if (!PlatformRegisterEventSource(kServiceName, path))
            fprintf(stderr, "velmo: the event source %s could not be registered - %s\n", kServiceName,
                    ErrorText(g_ErrorBuffer, sizeof(g_ErrorBuffer)));
    } else {
        printf("CreateService failed - %s\n", ErrorText(g_ErrorBuffer, sizeof(g_ErrorBuffer)));
    }
    CloseServiceHandle(manager);
}

void RemoveService()
{
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (manager == nullptr) {
        printf("OpenSCManager failed - %s\n", ErrorText(g_ErrorBuffer, sizeof(g_ErrorBuffer)));
        return;
    }
    SC_HANDLE service = OpenServiceA(manager, kServiceName, SERVICE_ALL_ACCESS);
    if (service == nullptr) {
        printf("OpenService failed - %s\n", ErrorText(g_ErrorBuffer, sizeof(g_ErrorBuffer)));
        CloseServiceHandle(manager);
        return;
    }
    // ControlService fills g_ServiceStatus. Only a stop that was accepted is waited for, checking
    // once a second while the state stays STOP_PENDING. A failed query ends the loop with the last
    // state seen.
    if (ControlService(service, SERVICE_CONTROL_STOP, &g_ServiceStatus)) {
        printf("Stopping %s.", kDisplayName);
        fflush(stdout);
        Sleep(1000);
        while (QueryServiceStatus(service, &g_ServiceStatus)) {
            if (g_ServiceStatus.dwCurrentState != SERVICE_STOP_PENDING) break;
            printf(".");
            fflush(stdout);
            Sleep(1000);
        }
        if (g_ServiceStatus.dwCurrentState == SERVICE_STOPPED)
            printf("\n%s stopped.\n", kDisplayName);
        else
            printf("\n%s failed to stop.\n", kDisplayName);
    }
    // Deletion is attempted whether or not the stop was sent or succeeded.
    if (DeleteService(service)) {
        printf("%s removed.\n", kDisplayName);
        PlatformRemoveEventSource(kServiceName);
    } else
        printf("DeleteService failed - %s\n", ErrorText(g_ErrorBuffer, sizeof(g_ErrorBuffer)));
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
}

void RunDebug(int argc, char** argv)
{
    printf("Debugging %s.\n", kDisplayName);
    fflush(stdout);
    // Ctrl+C and Ctrl+Break reach ConsoleCtrlHandler, which calls StopKernel to end the kernel's
    // wait loop.
    SetConsoleCtrlHandler(ConsoleCtrlHandler, TRUE);
    RunKernel(argc, argv);
}

void RunExec(int argc, char** argv)
{
    printf("Executing %s.\n", kDisplayName);
    fflush(stdout);
    SetConsoleCtrlHandler(ConsoleCtrlHandler, TRUE);
    // Runs one pass directly, without the kernel's timed loop.
    RunHostList(argc, argv);
}

BOOL WINAPI ConsoleCtrlHandler(DWORD ctrlType)
{
    switch (ctrlType) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        printf("Stopping %s.\n", kDisplayName);
        fflush(stdout);
        StopKernel();
        // TRUE marks the signal as handled so the process is not ended; other signals, such as
        // closing the console, go on to the default handler.
        return TRUE;
    default:
        return FALSE;
    }
}

char* ErrorText(char* buffer, int size)
{
    char* text = nullptr;
    DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_ARGUMENT_ARRAY,
                             nullptr, GetLastError(), 0, (LPSTR)&text, 0, nullptr);
    // The text needs 14 more bytes for " (0x", up to eight hex digits, ")" and the terminator;
    // without that room the result is an empty string.
    if (n == 0 || text == nullptr || size < (long)n + 14) {
        if (size > 0) buffer[0] = 0;
    } else {
        // Drop the system text's CR LF.
        if (n >= 2) text[n - 2] = 0;
        snprintf(buffer, (size_t)size, "%s (0x%x)", text, (unsigned)GetLastError());
    }
    // The system allocated the text, so it is freed on every path.
    if (text != nullptr) LocalFree((HLOCAL)text);
    return buffer;
}
