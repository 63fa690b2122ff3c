#include "runcycle.h"

#include "general.h"
#include "profile.h"
#include "updateagent.h"

namespace {
const char* const kDefaultHostSection = "VELMO";
const int kDefaultTimeout = 60;
// The longest interval whose milliseconds still fit a 32-bit wait.
const long long kMaxTimeoutSeconds = 4294967;
}  // namespace

int RunHostList(int /*argc*/, char** /*argv*/)
{
    InitProcess();
    CProfile* profile = new CProfile();
    CUpdateAgent* agent = new CUpdateAgent();
    int updated = 0;
    int n = 1;
    CMyStr key;
    key.Format("HOST%d", n);
    CMyStr section = profile->GetValue((const char*)key, "HOSTLIST", nullptr);
    if (section.IsEmpty()) section = kDefaultHostSection;
    while (!section.IsEmpty()) {
        agent->Init(profile, section);
        if (agent->CheckAddress() && agent->UpdateHost()) ++updated;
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
