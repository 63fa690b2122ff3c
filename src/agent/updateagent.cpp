#include "updateagent.h"

#include "agentevents.h"
#include "answers.h"
#include "cip6addr.h"
#include "clogfile.h"
#include "cmyfile.h"
#include "cmytime.h"
#include "exception.h"
#include "general.h"
#include "httpclient.h"
#include "profile.h"
#include "requesturl.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace {
const char* const kChangeLogName = "ipchange.log";
const char* const kChangeLogHeader = "IP Change Log\r\n-------------\r\n";
const int kChangeLogMaxSize = 1000000;
const int kCheckAttempts = 10;
const int kCheckPauseSeconds = 5;
const int kBuildNumber = 7;

// Values of HOLD, RETRY and LASTIP that could not be written into the
// profile, per "section\nkey" (lower case): they stand in for the file's
// value while the process runs, so that a profile that cannot be written
// never makes the service send the same update again and again.
std::mutex g_unstoredLock;
std::map<std::string, std::string> g_unstored;

std::string UnstoredKey(const CMyStr& section, const char* key)
{
    std::string k((const char*)section, (size_t)section.GetLength());
    k += '\n';
    k += key;
    for (char& c : k) c = (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c;
    return k;
}
}  // namespace

void ForgetUnstoredValues()
{
    std::lock_guard<std::mutex> lock(g_unstoredLock);
    g_unstored.clear();
}

CUpdateAgent::CUpdateAgent() : log(nullptr), profile(nullptr), debugLevel(2), ipv6Entry(0) {}

CUpdateAgent::~CUpdateAgent()
{
    ReleaseLog();
}

void CUpdateAgent::ReleaseLog()
{
    if (log == nullptr) return;
    if (GetCrashLog() == log) SetCrashLog(nullptr);
    delete log;
    log = nullptr;
}

void CUpdateAgent::Init(CProfile* newProfile, const CMyStr& newSection)
{
    ReleaseLog();
    profile = newProfile;
    section = newSection;
    debugLevel = profile->GetValue("DEBUG", (const char*)section, nullptr).ToInt();
    // One entry tracks one family: IPV6=1 the IPv6 address, anything else
    // the IPv4 address.
    ipv6Entry = profile->GetValue("IPV6", (const char*)section, nullptr).Compare("1") == 0 ? 1 : 0;
    if (debugLevel != 0) {
        log = new CLogFile(0, 0, 0);
        CMyStr version;
        version.Format("1.0.0 (Build %d)", kBuildNumber);
        log->Print("%s, %s", "Dynamic DNS Service Client", (const char*)version);
        // A crash while this entry is handled leaves its report here.
        SetCrashLog(log);
    }
}

void CUpdateAgent::DebugPrint(const char* format, const CMyStr& argument)
{
    CMyStr text;
    text.Format(format, (const char*)argument);
    if (log != nullptr) log->Write(text);
    if (debugLevel != 0) {
        printf("%s\n", (const char*)text);
        fflush(stdout);
    }
}

int CUpdateAgent::RunRequest(const char* keyName)
{
    int result = 0;
    CMyStr key = keyName;
    int n = 0;
    while (result == 0) {
        result = SendRequest((const char*)section, (const char*)key, (const char*)currentAddress);
        CMyStr message;
        message.Format("***** %s request returns: %d", (const char*)key, result);
        message += " (%s)";
        DebugPrint((const char*)message, response);
        ++n;
        key.Format("%s%d", keyName, n);
        if (result == 0 && PlatformStopRequested()) break;
    }
    return result;
}

int CUpdateAgent::SendRequest(const char* sectionName, const char* keyName, const char* newAddress)
{
    CMyStr url = profile->GetValue(keyName, sectionName, nullptr);
    if (url.IsEmpty()) return -1;
    CRequestUrl target;
    target.Parse(url, profile->GetValue("PORT", sectionName, nullptr).ToInt());
    url = target.GetHost();
    CMyStr path = target.GetPath();

    CHttpClient* client = new CHttpClient(log, target.GetPort());
    if (target.IsTls()) {
        // CAFILE: only its certificates are trusted for this entry.
        CMyStr caFile = profile->GetValue("CAFILE", sectionName, nullptr);
        client->UseTls(caFile.IsEmpty() ? caFile : CMyFile::BesideModule(caFile));
    }
    // An IPv6 entry checks over IPv6 only, so that the page sees the IPv6
    // address; its other requests try the provider's IPv6 addresses first.
    bool check = strncmp(keyName, "CHECKIP", 7) == 0;
    if (ipv6Entry) client->SetFamilies(check ? kFamilyIPv6 : kFamilyIPv6 | kFamilyIPv4);
    // A passed address replaces -NEWIP- even when it is empty (the first
    // host's address check), so the placeholder never goes out literally.
    if (newAddress != nullptr) path = path.StrTran("-NEWIP-", newAddress);
    response = client->Get(url, (const char*)path);
    int result = client->GetStatus();
    if (ipv6Entry && check && result == 0 && client->GetLastError() == WSANO_DATA)
        DebugPrint("***** Check host %s has no IPv6 address *****", url);
    if (debugLevel == 2) {
        CMyStr dumpName;
        dumpName.Format("%s.html", keyName);
        dumpName.MakeLower();
        response.SaveToFile((const char*)dumpName);
    }
    delete client;
    return result;
}

int CUpdateAgent::UpdateHost()
{
    int ok = 0;
    if (PlatformStopRequested()) return 0;
    CMyStr retry = GetStateValue("RETRY");
    time_t until = 0;
    int pause = 0;
    if (ParseRetry(retry, &until, &pause) && AgentNow() < until) {
        CMyStr line;
        line.Format("***** Update deferred until %s (RETRY) *****", (const char*)LocalTimeText(until));
        if (log != nullptr) log->Write(line);
        return 0;
    }
    int status = RunRequest("update");
    // A stop cut the request short: nothing is judged or written.
    if (status <= 0 && PlatformStopRequested()) return 0;
    AnswerVerdict verdict = JudgeAnswer(status, response, currentAddress);
    if (verdict.kind == kAnswerAccepted) {
        ok = response.Pos("good");
        if (ok == 0) ok = response.Pos("nochg");
        CMyStr text;
        text.Format("Host entry %s: the provider accepted the update to %s (answer \"%s\").",
                    (const char*)section, (const char*)currentAddress, (const char*)verdict.summary);
        Report(kEventUpdateAccepted, EVENTLOG_INFORMATION_TYPE, text);
        SetStateValue("LASTIP", currentAddress);
        if (!retry.IsEmpty()) SetStateValue("RETRY", CMyStr());
    } else if (verdict.kind != kAnswerNone) {
        HandleRefusal(verdict.kind, verdict.summary, verdict.meaning);
    }
    if (status != 0) RunRequest("logout");
    return ok;
}

void CUpdateAgent::HandleRefusal(int kind, const CMyStr& summary, const char* meaning)
{
    CMyStr retry = GetStateValue("RETRY");
    time_t until = 0;
    int previous = -1;
    if (!ParseRetry(retry, &until, &previous)) previous = -1;
    // A refusal is reported when a run of refusals begins or its answer
    // changes, not at every repeat.
    if (previous < 0 || kind == kAnswerFatal || StoredAnswer(retry).Compare(summary) != 0) {
        CMyStr text;
        text.Format("Host entry %s: the provider refused the update to %s with the answer \"%s\": %s.",
                    (const char*)section, (const char*)currentAddress, (const char*)summary, meaning);
        Report(kEventUpdateRefused, kind == kAnswerFatal ? EVENTLOG_ERROR_TYPE : EVENTLOG_WARNING_TYPE, text);
    }
    time_t now = AgentNow();
    if (kind == kAnswerFatal) {
        SetStateValue("HOLD", FormatHold(now, UpdateUrlFingerprint(profile, (const char*)section), summary));
        if (!retry.IsEmpty()) SetStateValue("RETRY", CMyStr());
        CMyStr text;
        text.Format("Host entry %s: updates are held after the answer \"%s\". Correct the update URL or "
                    "delete the key HOLD of the section to resume.",
                    (const char*)section, (const char*)summary);
        Report(kEventHoldStarted, EVENTLOG_ERROR_TYPE, text);
        return;
    }
    int next = NextPause(kind, previous);
    SetStateValue("RETRY", FormatRetry(now + next, next, summary));
    if (next > 0 && previous <= 0) {
        CMyStr text;
        text.Format("Host entry %s: no update before %s (a pause of %d minutes) after the answer \"%s\".",
                    (const char*)section, (const char*)LocalTimeText(now + next), next / 60,
                    (const char*)summary);
        Report(kEventBackOffStarted, EVENTLOG_WARNING_TYPE, text);
    }
}

int CUpdateAgent::IsHeld()
{
    CMyStr hold = GetStateValue("HOLD");
    if (hold.IsEmpty()) return 0;
    if (HoldFingerprint(hold).Compare(UpdateUrlFingerprint(profile, (const char*)section)) != 0) {
        // The update URLs changed (a corrected password, say): the hold
        // is lifted and the entry is judged afresh.
        SetStateValue("HOLD", CMyStr());
        if (!GetStateValue("RETRY").IsEmpty()) SetStateValue("RETRY", CMyStr());
        if (log != nullptr) log->Write("***** Hold lifted: the update URLs changed *****");
        return 0;
    }
    CMyStr text;
    text.Format("Host entry %s is held since %s after the answer \"%s\": no update is sent until the key "
                "HOLD is deleted or the update URL is corrected.",
                (const char*)section, (const char*)HoldTimeText(hold), (const char*)StoredAnswer(hold));
    if (log != nullptr) log->Write("***** " + text);
    AgentConsoleLine(text);
    return 1;
}

void CUpdateAgent::Report(DWORD id, WORD type, const CMyStr& text)
{
    if (log != nullptr) log->Write("***** " + text);
    AgentReport(id, type, text);
}

CMyStr CUpdateAgent::GetStateValue(const char* key)
{
    {
        std::lock_guard<std::mutex> lock(g_unstoredLock);
        auto it = g_unstored.find(UnstoredKey(section, key));
        if (it != g_unstored.end()) return CMyStr(it->second.c_str());
    }
    return profile->GetValue(key, (const char*)section, nullptr);
}

int CUpdateAgent::SetStateValue(const char* key, const CMyStr& value)
{
    int stored = profile->SetValue(key, (const char*)section, (const char*)value);
    std::string k = UnstoredKey(section, key);
    {
        std::lock_guard<std::mutex> lock(g_unstoredLock);
        if (stored)
            g_unstored.erase(k);
        else
            g_unstored[k] = std::string((const char*)value, (size_t)value.GetLength());
    }
    CMyStr condition = "unstored:" + section + ":" + key;
    if (stored) {
        AgentConditionEnds(condition);
    } else if (AgentConditionBegins(condition, value)) {
        CMyStr text;
        text.Format("Host entry %s: %s=%s could not be stored in the profile %s; Velmo keeps it in memory "
                    "while it runs and does not send the same update again.",
                    (const char*)section, key, (const char*)value, (const char*)profile->GetFileName());
        Report(kEventLastIpNotStored, EVENTLOG_ERROR_TYPE, text);
    }
    return stored;
}

int CUpdateAgent::CheckAddress()
{
    int status = 0;
    int triesLeft = kCheckAttempts;
    int changed = 0;
    int valid = 0;
    lastAddress = GetStateValue("LASTIP");
    while (triesLeft > 0 && status != 200) {
        if (PlatformStopRequested()) return 0;
        status = RunRequest("CHECKIP");
        // A stop cut the check short: nothing is written.
        if (PlatformStopRequested()) return 0;
        if (status == 200) {
            currentAddress = ExtractAddress((const char*)section);
            valid = IsValidAddress(currentAddress);
            // An IPv6 address goes on in its canonical text.
            if (valid && ipv6Entry) currentAddress = CanonicalIp6Text(currentAddress);
            if (valid) {
                WriteChangeLog();
                if (SameAddress(lastAddress, currentAddress)) {
                    DebugPrint("***** IP address [%s] has not changed *****", currentAddress);
                } else {
                    changed = 1;
                    DebugPrint("***** New IP address is %s *****", currentAddress);
                }
            } else {
                DebugPrint("***** No valid IP address found *****", currentAddress);
                status = 0;
            }
        }
        if (!valid) {
            --triesLeft;
            SleepSeconds(kCheckPauseSeconds);
        }
    }
    if (PlatformStopRequested()) return 0;
    CMyStr condition = "noaddress:" + section;
    if (valid) {
        AgentConditionEnds(condition);
    } else if (AgentConditionBegins(condition, "1")) {
        CMyStr text;
        text.Format("Host entry %s: no valid address was found after %d attempts.", (const char*)section,
                    kCheckAttempts);
        Report(kEventNoAddress, EVENTLOG_WARNING_TYPE, text);
    }
    return changed;
}

CMyStr CUpdateAgent::ExtractAddress(const char* sectionName)
{
    CMyStr startMarker = profile->GetValue("IP_START", sectionName, nullptr);
    CMyStr endMarker = profile->GetValue("IP_END", sectionName, nullptr);

    // Stray NUL bytes must not cut the page short.
    int length = response.GetLength();
    if (length > 0) {
        char* text = response.GetBuffer(length);
        for (int i = 0; i < length; ++i)
            if (text[i] == 0) text[i] = ' ';
        response.ReleaseBuffer(length);
    }
    // Each page starts outside a tag: a page cut inside one must not blank
    // the next page (for a page without tags, every page after it).
    CMyStr::ResetTagState();
    response.StripTags();
    response.CleanHtmlText();
    if (debugLevel == 2) response.SaveToFile("ipinfo.txt");

    CMyStr result;
    int p = response.Pos(startMarker);
    if (startMarker.IsEmpty()) p = 1;
    if (p > 0) {
        result = response.SubStr(p + startMarker.GetLength());
        int q = endMarker.IsEmpty() ? 1 : result.Pos(endMarker);
        if (q > 0) result = result.Left(q - 1);
        result.Trim();
    }
    currentAddress = result;
    return result;
}

int CUpdateAgent::IsValidAddress(const CMyStr& text)
{
    if (ipv6Entry) {
        CIp6Addr address;
        return address.Parse(text) && address.IsPublic() ? 1 : 0;
    }
    int length = text.GetLength();
    if (length < 8 || length >= 16) return 0;
    if (text.Occurs(".", 1) != 3) return 0;
    if (text.Pos("0.0.0.0") > 0) return 0;
    // The address goes unescaped into the update request: only four
    // dotted decimal parts of 1 to 3 digits, each at most 255, pass.
    const char* s = text;
    for (int part = 0; part < 4; ++part) {
        int digits = 0;
        int value = 0;
        while (*s >= '0' && *s <= '9') {
            if (++digits > 3) return 0;
            value = value * 10 + (*s - '0');
            ++s;
        }
        if (digits < 1 || value > 255) return 0;
        if (part < 3) {
            if (*s != '.') return 0;
            ++s;
        }
    }
    // The whole text: nothing may hide behind a zero byte.
    return s == (const char*)text + length ? 1 : 0;
}

void CUpdateAgent::WriteChangeLog()
{
    if (SameAddress(lastAddress, currentAddress)) return;
    if (!FileExists(kChangeLogName)) {
        CMyStr header = kChangeLogHeader;
        header.SaveToFile(kChangeLogName);
    }
    CLogFile* changeLog = new CLogFile(kChangeLogName, 1, kChangeLogMaxSize);
    CMyStr line;
    line.Format("[%s] %s\r", (const char*)CMyTime::GetCurrentTime().FormatIsoDateTime(),
                (const char*)currentAddress);
    changeLog->WriteRaw((const char*)line);
    delete changeLog;
}

int CUpdateAgent::SameAddress(const CMyStr& last, const CMyStr& current)
{
    // A LASTIP written by hand in another spelling is the same address.
    if (ipv6Entry) return SameIp6Address(last, current);
    return last.Compare(current) == 0 ? 1 : 0;
}
