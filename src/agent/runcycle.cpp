#include "runcycle.h"

#include "agentevents.h"
#include "general.h"
#include "profile.h"
#include "updateagent.h"


namespace {
const char* const kDefaultHostSection = "VELMO";
const int kDefaultTimeout = 60;
// The longest interval whose milliseconds still fit a 32-bit wait.
const long long kMaxTimeoutSeconds = 4294967;

// Reports a fault of the profile file when it begins, and forgets it when
// it is mended.
void CheckProfileFile(CProfile* profile)
{
    CMyStr path = profile->GetFileName();
    const char* fault = nullptr;
    switch (ProfileFault(profile)) {
    case 1: fault = "is missing"; break;
    case 2: fault = "cannot be read"; break;
    case 3: fault = "is larger than 4 MiB and is not read"; break;
    default: break;
    }
    if (fault == nullptr) {
        AgentConditionEnds("profile");
        return;
    }
    if (!AgentConditionBegins("profile", fault)) return;
    CMyStr text;
    text.Format("The profile %s %s: no host entry can be updated.", (const char*)path, fault);
    AgentReport(kEventProfileFault, EVENTLOG_ERROR_TYPE, text);
}

// Reports a HOSTn whose section is missing or lacks the keys a host entry
// needs, when that begins.
void CheckHostSection(CProfile* profile, int n, const CMyStr& section, int named)
{
    const char* fault = nullptr;
    if (profile->HasSection((const char*)section) == nullptr)
        fault = "does not exist";
    else if (profile->GetValue("CHECKIP", section, nullptr).IsEmpty())
        fault = "has no CHECKIP";
    else if (profile->GetValue("update", section, nullptr).IsEmpty())
        fault = "has no update";
    CMyStr key;
    key.Format("hostlist:%d:%s", n, (const char*)section);
    if (fault == nullptr) {
        AgentConditionEnds(key);
        return;
    }
    if (!AgentConditionBegins(key, fault)) return;
    CMyStr text;
    if (named)
        text.Format("HOST%d names the section %s, which %s.", n, (const char*)section, fault);
    else
        text.Format("HOST1 is not set and the section %s, used in its place, %s.", (const char*)section,
                    fault);
    AgentReport(kEventHostListFault, EVENTLOG_ERROR_TYPE, text);
}
}  // namespace

int ProfileFault(CProfile* profile)
{
    switch (profile->GetLoadStatus()) {
    case CProfile::LOAD_MISSING: return 1;
    case CProfile::LOAD_UNREADABLE: return 2;
    case CProfile::LOAD_TOO_LARGE: return 3;
    default: return 0;
    }
}

int RunHostList(int /*argc*/, char** /*argv*/)
{
    InitProcess();
    CProfile* profile = new CProfile();
    CheckProfileFile(profile);
    CUpdateAgent* agent = new CUpdateAgent();
    int updated = 0;
    int n = 1;
    CMyStr key;
    key.Format("HOST%d", n);
    CMyStr section = profile->GetValue((const char*)key, "HOSTLIST", nullptr);
    int named = !section.IsEmpty();
    if (section.IsEmpty()) section = kDefaultHostSection;
    while (!section.IsEmpty() && !PlatformStopRequested()) {
        CheckHostSection(profile, n, section, named);
        named = 1;
        agent->Init(profile, section);
        if (!agent->IsHeld() && agent->CheckAddress() && agent->UpdateHost()) ++updated;
        ++n;
        key.Format("HOST%d", n);
        section = profile->GetValue((const char*)key, "HOSTLIST", nullptr);
    }
    delete profile;
    delete agent;
    return updated;
}

int ReadServiceTimeout(char** /*argv*/)
{
    InitProcess();
    CProfile* profile = new CProfile();
    CMyStr text = profile->GetValue("TIMEOUT", "SERVICE", nullptr);
    delete profile;
    // Leading digits as a 64-bit number, so that huge values are seen as
    // such rather than wrapping into a plausible interval.
    long long seconds = text.IsEmpty() ? 0 : (long long)text.ToInt64At(0);
    if (seconds <= 0 || seconds > kMaxTimeoutSeconds) return kDefaultTimeout;
    return (int)seconds;
}
