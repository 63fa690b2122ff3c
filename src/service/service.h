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
void StopKernel();

// The process-wide status record, shared with the install/remove commands.
extern SERVICE_STATUS g_ServiceStatus;
