// POSIX implementation of the Win32 service subset: the service control
// manager on systemd units (service_scm.cpp), the service control dispatcher
// on the sd_notify protocol and SIGTERM (service_dispatch.cpp), the event log
// on syslog and the security descriptor calls (service_eventlog.cpp), console
// control events from signals (console.cpp), and the system message texts
// of FormatMessageA (service_messages.cpp).
#pragma once
#include "win_base.h"
#include <cstdarg>

typedef const void* LPCVOID;
typedef void* PSID;
typedef void* HLOCAL;

// ---------------------------------------------------------------------------
// Error codes set by this area (the ones win_base.h has are not repeated).
#ifndef ERROR_INVALID_FUNCTION
#  define ERROR_INVALID_FUNCTION 1u
#endif
#ifndef ERROR_PATH_NOT_FOUND
#  define ERROR_PATH_NOT_FOUND 3u
#endif
#ifndef ERROR_INVALID_DATA
#  define ERROR_INVALID_DATA 13u
#endif
#ifndef ERROR_OUTOFMEMORY
#  define ERROR_OUTOFMEMORY 14u
#endif
#ifndef ERROR_WRITE_FAULT
#  define ERROR_WRITE_FAULT 29u
#endif
#ifndef ERROR_READ_FAULT
#  define ERROR_READ_FAULT 30u
#endif
#ifndef ERROR_GEN_FAILURE
#  define ERROR_GEN_FAILURE 31u
#endif
#ifndef ERROR_DISK_FULL
#  define ERROR_DISK_FULL 112u
#endif
#ifndef ERROR_CALL_NOT_IMPLEMENTED
#  define ERROR_CALL_NOT_IMPLEMENTED 120u
#endif
#ifndef ERROR_INVALID_NAME
#  define ERROR_INVALID_NAME 123u
#endif
#ifndef ERROR_FILENAME_EXCED_RANGE
#  define ERROR_FILENAME_EXCED_RANGE 206u
#endif
#ifndef ERROR_MR_MID_NOT_FOUND
#  define ERROR_MR_MID_NOT_FOUND 317u
#endif
#define ERROR_INVALID_SERVICE_CONTROL 1052u
#define ERROR_SERVICE_REQUEST_TIMEOUT 1053u
#define ERROR_SERVICE_ALREADY_RUNNING 1056u
#define ERROR_INVALID_SERVICE_ACCOUNT 1057u
#define ERROR_SERVICE_DOES_NOT_EXIST 1060u
#define ERROR_SERVICE_CANNOT_ACCEPT_CTRL 1061u
#define ERROR_SERVICE_NOT_ACTIVE 1062u
#define ERROR_FAILED_SERVICE_CONTROLLER_CONNECT 1063u
#define ERROR_DATABASE_DOES_NOT_EXIST 1065u
#define ERROR_SERVICE_SPECIFIC_ERROR 1066u
#define ERROR_PROCESS_ABORTED 1067u
#define ERROR_SERVICE_MARKED_FOR_DELETE 1072u
#define ERROR_SERVICE_EXISTS 1073u
#define ERROR_SERVICE_NOT_IN_EXE 1083u
#define ERROR_UNKNOWN_REVISION 1305u
#define ERROR_INVALID_SECURITY_DESCR 1338u

// ---------------------------------------------------------------------------
// Service control manager. Services are systemd units "<name>.service" in the
// unit folder (/etc/systemd/system unless redirected, see ext_service.h); a
// running systemd is asked through systemctl for states and stops.

struct VelmoScObject;
typedef VelmoScObject* SC_HANDLE;

#define SERVICES_ACTIVE_DATABASEA "ServicesActive"

// Access rights.
#define DELETE 0x00010000u
#define READ_CONTROL 0x00020000u
#define WRITE_DAC 0x00040000u
#define WRITE_OWNER 0x00080000u
#define STANDARD_RIGHTS_REQUIRED 0x000F0000u
#define SC_MANAGER_CONNECT 0x0001u
#define SC_MANAGER_CREATE_SERVICE 0x0002u
#define SC_MANAGER_ENUMERATE_SERVICE 0x0004u
#define SC_MANAGER_LOCK 0x0008u
#define SC_MANAGER_QUERY_LOCK_STATUS 0x0010u
#define SC_MANAGER_MODIFY_BOOT_CONFIG 0x0020u
#define SC_MANAGER_ALL_ACCESS 0x000F003Fu
#define SERVICE_QUERY_CONFIG 0x0001u
#define SERVICE_CHANGE_CONFIG 0x0002u
#define SERVICE_QUERY_STATUS 0x0004u
#define SERVICE_ENUMERATE_DEPENDENTS 0x0008u
#define SERVICE_START 0x0010u
#define SERVICE_STOP 0x0020u
#define SERVICE_PAUSE_CONTINUE 0x0040u
#define SERVICE_INTERROGATE 0x0080u
#define SERVICE_USER_DEFINED_CONTROL 0x0100u
#define SERVICE_ALL_ACCESS 0x000F01FFu

// Service types, start types, error control.
#define SERVICE_KERNEL_DRIVER 0x01u
#define SERVICE_FILE_SYSTEM_DRIVER 0x02u
#define SERVICE_WIN32_OWN_PROCESS 0x10u
#define SERVICE_WIN32_SHARE_PROCESS 0x20u
#define SERVICE_INTERACTIVE_PROCESS 0x100u
#define SERVICE_BOOT_START 0u
#define SERVICE_SYSTEM_START 1u
#define SERVICE_AUTO_START 2u
#define SERVICE_DEMAND_START 3u
#define SERVICE_DISABLED 4u
#define SERVICE_ERROR_IGNORE 0u
#define SERVICE_ERROR_NORMAL 1u
#define SERVICE_ERROR_SEVERE 2u
#define SERVICE_ERROR_CRITICAL 3u

// States.
#define SERVICE_STOPPED 1u
#define SERVICE_START_PENDING 2u
#define SERVICE_STOP_PENDING 3u
#define SERVICE_RUNNING 4u
#define SERVICE_CONTINUE_PENDING 5u
#define SERVICE_PAUSE_PENDING 6u
#define SERVICE_PAUSED 7u

// Controls and the controls a service accepts.
#define SERVICE_CONTROL_STOP 1u
#define SERVICE_CONTROL_PAUSE 2u
#define SERVICE_CONTROL_CONTINUE 3u
#define SERVICE_CONTROL_INTERROGATE 4u
#define SERVICE_CONTROL_SHUTDOWN 5u
#define SERVICE_ACCEPT_STOP 0x01u
#define SERVICE_ACCEPT_PAUSE_CONTINUE 0x02u
#define SERVICE_ACCEPT_SHUTDOWN 0x04u

struct SERVICE_STATUS {
    DWORD dwServiceType;
    DWORD dwCurrentState;
    DWORD dwControlsAccepted;
    DWORD dwWin32ExitCode;
    DWORD dwServiceSpecificExitCode;
    DWORD dwCheckPoint;
    DWORD dwWaitHint;
};
typedef SERVICE_STATUS* LPSERVICE_STATUS;

// Local machine only (machine null or ""); database null or "ServicesActive".
// Asking for SC_MANAGER_CREATE_SERVICE needs a writable unit folder
// (ERROR_ACCESS_DENIED otherwise; a missing folder is ERROR_PATH_NOT_FOUND).
SC_HANDLE OpenSCManagerA(const char* machineName, const char* databaseName, DWORD desiredAccess);
// Writes the unit "<serviceName>.service" (see service_scm.cpp for its exact
// text) and reloads a running systemd. An own-process, demand-start service
// only; the binary path is the absolute executable path, or a quoted path
// followed by arguments. ERROR_SERVICE_EXISTS when the unit is there.
SC_HANDLE CreateServiceA(SC_HANDLE scManager, const char* serviceName, const char* displayName,
                         DWORD desiredAccess, DWORD serviceType, DWORD startType,
                         DWORD errorControl, const char* binaryPathName,
                         const char* loadOrderGroup, DWORD* tagId, const char* dependencies,
                         const char* serviceStartName, const char* password);
// ERROR_SERVICE_DOES_NOT_EXIST when no unit of that name (any case) exists.
SC_HANDLE OpenServiceA(SC_HANDLE scManager, const char* serviceName, DWORD desiredAccess);
// SERVICE_CONTROL_STOP and SERVICE_CONTROL_INTERROGATE. A service that is
// not running gives ERROR_SERVICE_NOT_ACTIVE (always so where systemd does
// not run); the status is filled in either case.
BOOL ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status);
BOOL QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status);
// Removes the unit file and reloads a running systemd.
BOOL DeleteService(SC_HANDLE service);
BOOL CloseServiceHandle(SC_HANDLE handle);

// ---------------------------------------------------------------------------
// Service control dispatcher: runs under systemd (Type=notify) only.

struct VelmoServiceStatusObject;
typedef VelmoServiceStatusObject* SERVICE_STATUS_HANDLE;
typedef void(WINAPI* LPSERVICE_MAIN_FUNCTIONA)(DWORD argc, LPSTR* argv);
typedef void(WINAPI* LPHANDLER_FUNCTION)(DWORD control);

struct SERVICE_TABLE_ENTRYA {
    LPSTR lpServiceName;
    LPSERVICE_MAIN_FUNCTIONA lpServiceProc;
};
typedef SERVICE_TABLE_ENTRYA* LPSERVICE_TABLE_ENTRYA;

// When the process was started by systemd (NOTIFY_SOCKET names a socket that
// takes datagrams), runs the first entry's service main on a thread of its
// own with the arguments {service name}, turns SIGTERM into
// SERVICE_CONTROL_STOP for the registered handler, called on this thread,
// and returns TRUE once the service has reported SERVICE_STOPPED (or its
// service main has returned). Otherwise ERROR_FAILED_SERVICE_CONTROLLER_CONNECT.
BOOL StartServiceCtrlDispatcherA(const SERVICE_TABLE_ENTRYA* serviceTable);
// Only from a service the dispatcher runs (else ERROR_SERVICE_NOT_IN_EXE).
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerA(const char* serviceName, LPHANDLER_FUNCTION handler);
// Sends the state to systemd: RUNNING "READY=1\nSTATUS=Running", STOP_PENDING
// "STOPPING=1\nSTATUS=Stopping", the others a STATUS= line; pending states
// with a wait hint add "EXTEND_TIMEOUT_USEC=<hint in microseconds>".
BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, LPSERVICE_STATUS status);

// ---------------------------------------------------------------------------
// Event log: syslog (facility daemon) with the source name as ident.

#define EVENTLOG_SUCCESS 0x0000u
#define EVENTLOG_ERROR_TYPE 0x0001u
#define EVENTLOG_WARNING_TYPE 0x0002u
#define EVENTLOG_INFORMATION_TYPE 0x0004u
#define EVENTLOG_AUDIT_SUCCESS 0x0008u
#define EVENTLOG_AUDIT_FAILURE 0x0010u

HANDLE RegisterEventSourceA(const char* uncServerName, const char* sourceName);
// One line: the insertion strings joined by " - " (line breaks become
// blanks); raw data is not logged. Error type at priority LOG_ERR, warning
// LOG_WARNING, audit failure LOG_NOTICE, others LOG_INFO.
BOOL ReportEventA(HANDLE eventLog, WORD type, WORD category, DWORD eventId, PSID userSid,
                  WORD numStrings, DWORD dataSize, const char** strings, LPVOID rawData);
BOOL DeregisterEventSource(HANDLE eventLog);

// ---------------------------------------------------------------------------
// Security descriptors: kept as records; POSIX applies no ACLs to handles.

struct ACL {
    BYTE AclRevision;
    BYTE Sbz1;
    WORD AclSize;
    WORD AceCount;
    WORD Sbz2;
};
typedef ACL* PACL;
struct SECURITY_DESCRIPTOR {
    BYTE Revision;
    BYTE Sbz1;
    WORD Control;
    PSID Owner;
    PSID Group;
    PACL Sacl;
    PACL Dacl;
};
typedef void* PSECURITY_DESCRIPTOR;
struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
};
typedef SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;
// As on Windows: the size of the record (40 bytes on 64-bit systems).
#define SECURITY_DESCRIPTOR_MIN_LENGTH (sizeof(SECURITY_DESCRIPTOR))
#define SECURITY_DESCRIPTOR_REVISION 1u
#define SE_DACL_PRESENT 0x0004u
#define SE_DACL_DEFAULTED 0x0008u

BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, DWORD revision);
BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL daclPresent, PACL dacl,
                               BOOL daclDefaulted);

// ---------------------------------------------------------------------------
// Console control: SIGINT is CTRL_C_EVENT, SIGQUIT CTRL_BREAK_EVENT, SIGTERM
// CTRL_CLOSE_EVENT, SIGHUP CTRL_SHUTDOWN_EVENT. Handlers run on the console
// control thread (not in signal context), the one added last first; when all
// return FALSE the signal's default action ends the process. A signal that
// was ignored when the first handler was added stays ignored.

#define CTRL_C_EVENT 0u
#define CTRL_BREAK_EVENT 1u
#define CTRL_CLOSE_EVENT 2u
#define CTRL_LOGOFF_EVENT 5u
#define CTRL_SHUTDOWN_EVENT 6u
typedef BOOL(WINAPI* PHANDLER_ROUTINE)(DWORD ctrlType);

// handler null: add TRUE ignores Ctrl+C, add FALSE restores it.
BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add);

// ---------------------------------------------------------------------------
// System message texts (the Windows English texts, ending in CR LF) of the
// error codes this layer sets. FORMAT_MESSAGE_FROM_SYSTEM only; inserts are
// left as they stand; a maximum width other than 0 turns the line end into a
// blank (texts are not wrapped).

#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100u
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200u
#define FORMAT_MESSAGE_FROM_STRING 0x00000400u
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800u
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000u
#define FORMAT_MESSAGE_ARGUMENT_ARRAY 0x00002000u
#define FORMAT_MESSAGE_MAX_WIDTH_MASK 0x000000FFu
#define LANG_NEUTRAL 0x00u
#define SUBLANG_DEFAULT 0x01u
#define MAKELANGID(p, s) ((((WORD)(s)) << 10) | (WORD)(p))

// With FORMAT_MESSAGE_ALLOCATE_BUFFER, buffer is really a char** that
// receives a LocalAlloc block (free it with LocalFree). Returns the length
// of the text, 0 on failure (ERROR_MR_MID_NOT_FOUND for an unknown code).
DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId,
                     LPSTR buffer, DWORD size, va_list* arguments);

#define LMEM_FIXED 0x0000u
#define LMEM_ZEROINIT 0x0040u
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)
HLOCAL LocalAlloc(UINT flags, size_t bytes);
// Returns null on success, as on Windows.
HLOCAL LocalFree(HLOCAL memory);
