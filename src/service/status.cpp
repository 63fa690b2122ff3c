// "-status": what the service would work with, for a user who wants to know
// why nothing happens. Passwords of update URLs are shown as "*****".
#include "service.h"

#include "answers.h"
#include "general.h"
#include "profile.h"
#include "runcycle.h"

#include <cstdio>

namespace {
char g_StatusErrorBuffer[256];

const char* StateName(DWORD state)
{
    switch (state) {
    case SERVICE_STOPPED: return "stopped";
    case SERVICE_START_PENDING: return "starting";
    case SERVICE_STOP_PENDING: return "stopping";
    case SERVICE_RUNNING: return "running";
    default: return "in another state";
    }
}

void PrintServiceState()
{
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (manager == nullptr) {
        printf("Service: unknown - %s\n", ErrorText(g_StatusErrorBuffer, sizeof(g_StatusErrorBuffer)));
        return;
    }
    SC_HANDLE service = OpenServiceA(manager, kServiceName, SERVICE_QUERY_STATUS);
    if (service == nullptr) {
        if (GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST)
            printf("Service: not installed\n");
        else
            printf("Service: unknown - %s\n", ErrorText(g_StatusErrorBuffer, sizeof(g_StatusErrorBuffer)));
    } else {
        SERVICE_STATUS status;
        if (QueryServiceStatus(service, &status))
            printf("Service: %s\n", StateName(status.dwCurrentState));
        else
            printf("Service: unknown - %s\n", ErrorText(g_StatusErrorBuffer, sizeof(g_StatusErrorBuffer)));
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
}

// The host sections in the order a pass walks them.
int NextSection(CProfile* profile, int n, CMyStr& section)
{
    CMyStr key;
    key.Format("HOST%d", n);
    section = profile->GetValue((const char*)key, "HOSTLIST", nullptr);
    if (section.IsEmpty() && n == 1) section = "VELMO";
    return section.IsEmpty() ? 0 : 1;
}

// Every key of the numbered family (name, name1, name2, ...) with its URL.
void PrintUrls(CProfile* profile, const CMyStr& section, const char* name)
{
    CMyStr key = name;
    for (int n = 1;; ++n) {
        CMyStr url = profile->GetValue((const char*)key, section, nullptr);
        if (url.IsEmpty()) break;
        printf("  %s=%s\n", (const char*)key, (const char*)MaskPassword(url));
        key.Format("%s%d", name, n);
    }
}
}  // namespace

void RunStatus()
{
    InitProcess();
    CProfile* profile = new CProfile();
    CMyStr path = profile->GetFileName();
    CMyStr section;

    // Held entries first: they are what a user must act on.
    for (int n = 1; NextSection(profile, n, section); ++n) {
        CMyStr hold = profile->GetValue("HOLD", section, nullptr);
        if (hold.IsEmpty()) continue;
        if (HoldFingerprint(hold).Compare(UpdateUrlFingerprint(profile, (const char*)section)) != 0) continue;
        printf("Host entry %s is held since %s after the answer \"%s\": delete the key HOLD or correct the "
               "update URL.\n",
               (const char*)section, (const char*)HoldTimeText(hold), (const char*)StoredAnswer(hold));
    }

    switch (ProfileFault(profile)) {
    case 0: printf("Profile: %s\n", (const char*)path); break;
    case 1: printf("Profile: none found (%s is missing)\n", (const char*)path); break;
    case 2: printf("Profile: %s cannot be read\n", (const char*)path); break;
    default: printf("Profile: %s is larger than 4 MiB and is not read\n", (const char*)path); break;
    }
    printf("TIMEOUT: %d\n", ReadServiceTimeout(nullptr));
    PrintServiceState();

    for (int n = 1; NextSection(profile, n, section); ++n) {
        printf("\n[%s]%s\n", (const char*)section,
               profile->HasSection((const char*)section) == nullptr ? " (no such section)" : "");
        CMyStr lastip = profile->GetValue("LASTIP", section, nullptr);
        printf("  LASTIP=%s\n", lastip.IsEmpty() ? "(none)" : (const char*)lastip);
        CMyStr hold = profile->GetValue("HOLD", section, nullptr);
        if (!hold.IsEmpty())
            printf("  HOLD since %s, answer \"%s\"%s\n", (const char*)HoldTimeText(hold),
                   (const char*)StoredAnswer(hold),
                   HoldFingerprint(hold).Compare(UpdateUrlFingerprint(profile, (const char*)section)) != 0
                       ? " (lifted at the next pass: the update URLs changed)"
                       : "");
        CMyStr retry = profile->GetValue("RETRY", section, nullptr);
        time_t until = 0;
        int pause = 0;
        if (ParseRetry(retry, &until, &pause))
            printf("  RETRY after %s (pause %d s), answer \"%s\"\n", (const char*)LocalTimeText(until), pause,
                   (const char*)StoredAnswer(retry));
        PrintUrls(profile, section, "CHECKIP");
        PrintUrls(profile, section, "update");
    }
    fflush(stdout);
    delete profile;
}
