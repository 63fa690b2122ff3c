// The service host: process entry, command line, installation, the service
// main function and the timed kernel that runs one pass every TIMEOUT
// seconds.
#pragma once
#include "platform.h"

// Service identity.
extern const char* const kServiceName;   // "VelmoService"
extern const char* const kDisplayName;   // "Dynamic DNS Service"
extern const char* const kAppName;       // "Velmo"

// 1 once "-debug" or "-exec" started a console mode: status reports and
// event-log entries are skipped then.
extern int g_ConsoleMode;

// Command line and installation.
int VelmoMain(int argc, char** argv);
void InstallService();
void RemoveService();
void RunDebug(int argc, char** argv);
void RunExec(int argc, char** argv);
BOOL WINAPI ConsoleCtrlHandler(DWORD ctrlType);
char* ErrorText(char* buffer, int size);

// Service runtime.
void WINAPI ServiceMain(DWORD argc, LPSTR* argv);
void WINAPI ServiceCtrlHandler(DWORD control);
BOOL ReportStatus(DWORD state, DWORD exitCode, DWORD waitHint);
void LogServiceError(const char* text);
void RunKernel(int argc, char** argv);
// Asks a running kernel to stop: its wait ends at once and a pass in
// progress winds up within a fraction of a second, writing nothing
// half-done. Does nothing while no kernel runs ("-exec").
void StopKernel();
// Event sink of the service: one event-log entry under the source
// "VelmoService" (nothing in the console modes).
void ReportServiceEvent(DWORD id, WORD type, const char* text);

// "-status": the profile, the service's state and the host entries.
void RunStatus();

// The process-wide status record, shared with the install/remove commands.
extern SERVICE_STATUS g_ServiceStatus;
