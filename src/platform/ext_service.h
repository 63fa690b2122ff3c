// Platform extensions for the service area, implemented for Windows in
// win/ and for POSIX in posix/.
//
// On Windows the service control manager, the event log and console control
// are the operating system's. On POSIX they are built on systemd units, the
// sd_notify protocol, syslog and signals; the calls below steer that
// emulation (on Windows they do nothing).
#pragma once

// TRUE where the service calls are emulated (POSIX: systemd units,
// sd_notify, syslog, console control events from signals); FALSE where the
// operating system provides them.
BOOL PlatformHasSystemdEmulation();

// Folder the service control manager keeps its unit files in. null or ""
// returns to the default: $VELMO_UNIT_DIR when set and not empty, else the
// system's unit folder /etc/systemd/system.
void PlatformSetServiceUnitDir(const char* dir);

// Program run in place of systemctl (for daemon-reload, is-active and stop).
// null or "" returns to the default: $VELMO_SYSTEMCTL when set and not empty,
// else "systemctl" when systemd is running (/run/systemd/system exists) and
// the unit folder is the system's, else none: then no service runs, stops
// fail with ERROR_SERVICE_NOT_ACTIVE and nothing is reloaded.
void PlatformSetServiceControlCommand(const char* path);

// Receives each event-log entry (source name, event type, the line) in place
// of syslog; null returns to syslog. Returns FALSE where entries go to the
// operating system's event log and cannot be redirected.
typedef void (*PlatformEventLogSink)(const char* source, WORD type, const char* line);
BOOL PlatformSetEventLogSink(PlatformEventLogSink sink);

// Raises the signal that stands for the console control event (Ctrl+C,
// Ctrl+Break, close, shutdown) in this process, as a user or the system
// would. Returns FALSE where console control events come from the console
// only (Windows) or for any other event.
BOOL PlatformRaiseConsoleCtrlEvent(DWORD ctrlType);

// Registers the event source in the Application event log with the message
// table of messageFile (EventMessageFile, TypesSupported 7), so that the
// event viewer shows our texts; removes it again. POSIX: syslog needs no
// registration (TRUE).
BOOL PlatformRegisterEventSource(const char* source, const char* messageFile);
BOOL PlatformRemoveEventSource(const char* source);
