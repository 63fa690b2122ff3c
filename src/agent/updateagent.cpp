#include "updateagent.h"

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

namespace {
const char* const kChangeLogName = "ipchange.log";
const char* const kChangeLogHeader = "IP Change Log\r\n-------------\r\n";
const int kChangeLogMaxSize = 1000000;
const int kCheckAttempts = 10;
const int kCheckPauseSeconds = 5;
const int kBuildNumber = 7;
}  // namespace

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
    int status = RunRequest("update");
    if (status == 200) {
        ok = response.Pos("good");
        if (ok == 0) ok = response.Pos("nochg");
        if (ok != 0) profile->SetValue("LASTIP", (const char*)section, (const char*)currentAddress);
    }
    if (status != 0) RunRequest("logout");
    return ok;
}

int CUpdateAgent::CheckAddress()
{
    int status = 0;
    int triesLeft = kCheckAttempts;
    int changed = 0;
    int valid = 0;
    lastAddress = profile->GetValue("LASTIP", (const char*)section, nullptr);
    while (triesLeft > 0 && status != 200) {
        status = RunRequest("CHECKIP");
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
