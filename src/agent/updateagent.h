// CUpdateAgent: the work for one host entry of the profile. It finds the
// machine's current public address through the address-check page and,
// when it changed, sends the update request, checks the provider's answer,
// stores the address as LASTIP and sends the logout request.
#pragma once
#include "cmystr.h"
#include "platform.h"

class CLogFile;
class CProfile;

// Forgets the values of HOLD, RETRY and LASTIP kept in memory because they
// could not be stored (tests, and a new service run).
void ForgetUnstoredValues();

class CUpdateAgent
{
public:
    CUpdateAgent();
    ~CUpdateAgent();
    CUpdateAgent(const CUpdateAgent&) = delete;
    CUpdateAgent& operator=(const CUpdateAgent&) = delete;

    // Set up for one host entry: the section's DEBUG decides on the log.
    void Init(CProfile* profile, const CMyStr& section);

    // 1 when a valid address different from LASTIP was found.
    int CheckAddress();
    // Nonzero (the position of "good" or "nochg" in the answer) when the
    // provider accepted the update. Sends nothing while RETRY lies ahead;
    // a refused answer sets HOLD or RETRY (see answers.h).
    int UpdateHost();
    // 1 when the entry is held (HOLD with the fingerprint of the current
    // update URLs): the pass must do nothing else for it but say so, which
    // this does. A HOLD whose URLs changed is lifted here.
    int IsHeld();

    // Tries the key and its numbered alternatives while requests give no
    // HTTP status; the result of the first one that gave one (-1 when the
    // keys ran out).
    int RunRequest(const char* keyName);
    // One request: the HTTP status, 0 when none came, -1 when the key is
    // missing or empty.
    int SendRequest(const char* section, const char* keyName, const char* newAddress);

    CMyStr ExtractAddress(const char* section);
    // A dotted IPv4 address; for an IPv6 entry an IPv6 address that can
    // be reached from elsewhere (CIp6Addr).
    int IsValidAddress(const CMyStr& text);
    void WriteChangeLog();
    // Byte for byte; for an IPv6 entry by value.
    int SameAddress(const CMyStr& last, const CMyStr& current);

    void DebugPrint(const char* format, const CMyStr& argument);

    const CMyStr& GetResponse() const { return response; }
    const CMyStr& GetCurrentAddress() const { return currentAddress; }
    void SetResponse(const CMyStr& text) { response = text; }
    int GetDebugLevel() const { return debugLevel; }
    // 1 when the entry tracks the IPv6 address (its key IPV6 is "1").
    int IsIPv6Entry() const { return ipv6Entry; }

private:
    void ReleaseLog();
    // A report for the user: the debug log and the event sink.
    void Report(DWORD id, WORD type, const CMyStr& text);
    // HOLD, RETRY and LASTIP as this process last set them: the profile's
    // value, unless writing it failed, when the value that could not be
    // stored stands in for it while the process runs.
    CMyStr GetStateValue(const char* key);
    int SetStateValue(const char* key, const CMyStr& value);
    void HandleRefusal(int kind, const CMyStr& summary, const char* meaning);

    CLogFile* log;
    CProfile* profile;
    CMyStr response;
    CMyStr lastAddress;
    CMyStr currentAddress;
    int debugLevel;
    CMyStr section;
    int ipv6Entry;
};
