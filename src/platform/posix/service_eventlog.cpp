// Event log on syslog (facility daemon, the event source's name as ident,
// the process id in every line), and the security descriptor records.
#include "platform.h"

#include <mutex>
#include <new>
#include <string>
#include <syslog.h>

namespace {
// Handle that RegisterEventSourceA returns: magic holds kSourceMagic while the handle is live and
// is set to 0 by DeregisterEventSource before the delete; name becomes the syslog ident, or the
// first argument passed to the sink.
struct EventSource {
    unsigned magic;
    std::string name;
};
const unsigned kSourceMagic = 0x45564c47u;  // "EVLG"

// Long enough for any entry we make; a longer one is cut.
const size_t kMaxLine = 2000;

// Guards g_sink and keeps each report's openlog, syslog and closelog together, because openlog
// sets one ident for the whole process.
std::mutex g_logMutex;
// When set, ReportEventA hands each line to this sink instead of syslog; null sends lines to
// syslog.
PlatformEventLogSink g_sink = nullptr;

// Maps the event type to a syslog priority: audit failure becomes LOG_NOTICE, and information,
// audit success and unknown types become LOG_INFO.
int Priority(WORD type)
{
    switch (type) {
    case EVENTLOG_ERROR_TYPE: return LOG_ERR;
    case EVENTLOG_WARNING_TYPE: return LOG_WARNING;
    case EVENTLOG_AUDIT_FAILURE: return LOG_NOTICE;
    default: return LOG_INFO;
    }
}

// Accepts a handle only when it is non-null and its magic matches.
EventSource* Source(HANDLE handle)
{
    EventSource* s = static_cast<EventSource*>(handle);
    return s != nullptr && s->magic == kSourceMagic ? s : nullptr;
}
}  // namespace

// Swaps the sink under the lock, so a report already in progress finishes with the old sink; null
// goes back to syslog.
BOOL PlatformSetEventLogSink(PlatformEventLogSink sink)
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_sink = sink;
    return TRUE;
}

// Nothing is registered or stored: the ident comes from the handle's name each time a report is
// made.
BOOL PlatformRegisterEventSource(const char*, const char*)
{
    return TRUE;
}

BOOL PlatformRemoveEventSource(const char*)
{
    return TRUE;
}

// Only the local machine is served, and an empty server name counts as local; the source name is
// copied into the handle.
HANDLE RegisterEventSourceA(const char* uncServerName, const char* sourceName)
{
    if (uncServerName != nullptr && *uncServerName != 0) {
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return nullptr;
    }
    if (sourceName == nullptr || *sourceName == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    EventSource* s = new (std::nothrow) EventSource{kSourceMagic, sourceName};
    if (s == nullptr) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return s;
}

// Joins the strings with " - " and turns CR and LF into blanks, so each report is one log line; a
// null entry counts as empty. For example, {"a", "b\nc"} gives "a - b c". The event id, category,
// SID and raw data are ignored.
BOOL ReportEventA(HANDLE eventLog, WORD type, WORD, DWORD, PSID, WORD numStrings, DWORD, const char** strings,
                  LPVOID)
{
    EventSource* s = Source(eventLog);
    if (s == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (numStrings > 0 && strings == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string line;
    for (WORD i = 0; i < numStrings; ++i) {
        if (i > 0) line += " - ";
        for (const char* p = strings[i] != nullptr ? strings[i] : ""; *p; ++p)
            line += (*p == '\r' || *p == '\n') ? ' ' : *p;
    }
    if (line.size() > kMaxLine) line.resize(kMaxLine);

    std::lock_guard<std::mutex> lock(g_logMutex);
    if (g_sink != nullptr) {
        g_sink(s->name.c_str(), type, line.c_str());
        return TRUE;
    }
    openlog(s->name.c_str(), LOG_PID, LOG_DAEMON);
    syslog(Priority(type), "%s", line.c_str());
    closelog();
    return TRUE;
}

BOOL DeregisterEventSource(HANDLE eventLog)
{
    EventSource* s = Source(eventLog);
    if (s == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    s->magic = 0;
    delete s;
    return TRUE;
}

// Zeroes the whole structure, so the control flags and DACL are cleared, then sets only Revision,
// which SetSecurityDescriptorDacl checks.
BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, DWORD revision)
{
    if (descriptor == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (revision != SECURITY_DESCRIPTOR_REVISION) {
        SetLastError(ERROR_UNKNOWN_REVISION);
        return FALSE;
    }
    SECURITY_DESCRIPTOR* sd = static_cast<SECURITY_DESCRIPTOR*>(descriptor);
    memset(sd, 0, sizeof(*sd));
    sd->Revision = (BYTE)revision;
    return TRUE;
}

BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL daclPresent, PACL dacl, BOOL daclDefaulted)
{
    SECURITY_DESCRIPTOR* sd = static_cast<SECURITY_DESCRIPTOR*>(descriptor);
    if (sd == nullptr || sd->Revision != SECURITY_DESCRIPTOR_REVISION) {
        SetLastError(ERROR_INVALID_SECURITY_DESCR);
        return FALSE;
    }
    // Both flags are cleared first, so a repeated call leaves no stale flag: a call with the DACL
    // present and defaulted, followed by one with the DACL present only, leaves just
    // SE_DACL_PRESENT.
    sd->Control &= (WORD) ~(SE_DACL_PRESENT | SE_DACL_DEFAULTED);
    if (daclPresent) {
        sd->Control |= SE_DACL_PRESENT;
        if (daclDefaulted) sd->Control |= SE_DACL_DEFAULTED;
        sd->Dacl = dacl;
    } else {
        // When no DACL is present, the pointer is dropped whatever dacl holds.
        sd->Dacl = nullptr;
    }
    return TRUE;
}
