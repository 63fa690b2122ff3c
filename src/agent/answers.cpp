/*
 * Turns a provider's status and body into a verdict kind, a printable summary and a meaning, and
 * computes the back-off pause over a run of refusals. It also builds and takes apart the HOLD and
 * RETRY values: FormatHold pairs with HoldFingerprint, HoldTimeText and StoredAnswer, and
 * FormatRetry pairs with ParseRetry. AgentNow reads the clock set by SetAgentClock, so tests can
 * fix the times these values carry.
 */
#include "answers.h"

#include "cmytime.h"
#include "profile.h"

#include <cstring>

namespace {
// Null until SetAgentClock installs a source; AgentNow then falls back to time().
time_t (*g_clock)() = nullptr;

// Longest part of the body's first line kept in a summary; a longer line is cut with no mark.
const int kSummaryLineMax = 60;

struct WordMeaning {
    const char* word;
    const char* meaning;
};

// Answers after which the provider wants no further request until the user
// corrects the problem.
const WordMeaning kFatalWords[] = {
    {"badauth", "the user name or password in the update URL is wrong"},
    {"!donator", "the request asks for a feature the account does not have"},
    {"notfqdn", "the host name is not a fully qualified domain name"},
    {"nohost", "the host name does not exist in this account"},
    {"numhost", "the request names too many hosts"},
    {"abuse", "the host name is blocked for abuse"},
    {"badagent", "the provider does not accept requests from this client"},
};
const WordMeaning kTroubleWords[] = {
    {"911", "the provider has a problem on its side"},
    {"dnserr", "the provider's DNS has a problem"},
};

// Gives 1 when some line of body, after leading spaces, tabs and carriage returns, begins with
// word. It is a prefix test, so "nohost" also matches a line "nohostx". For "ok\r\n  badauth" the
// second line starts at index 4, skips two spaces and matches.
int LineStartsWith(const CMyStr& body, const char* word)
{
    const char* text = body;
    int length = body.GetLength();
    size_t n = strlen(word);
    for (int i = 0; i < length; ++i) {
        if (i > 0 && text[i - 1] != '\n') continue;
        int start = i;
        while (start < length && (text[start] == ' ' || text[start] == '\t' || text[start] == '\r')) ++start;
        if ((size_t)(length - start) >= n && strncmp(text + start, word, n) == 0) return 1;
    }
    return 0;
}

// The first of the words that starts a line of the body, or null.
template <size_t N>
const WordMeaning* LineWord(const WordMeaning (&words)[N], const CMyStr& body)
{
    for (const WordMeaning& w : words)
        if (LineStartsWith(body, w.word)) return &w;
    return nullptr;
}

CMyStr Summary(int status, const CMyStr& body)
{
    CMyStr line;
    const char* text = body;
    int length = body.GetLength();
    int i = 0;
    // The first line with anything but blanks in it.
    while (i < length) {
        int end = i;
        while (end < length && text[end] != '\n') ++end;
        int a = i, b = end;
        while (a < b && (unsigned char)text[a] <= ' ') ++a;
        while (b > a && (unsigned char)text[b - 1] <= ' ') --b;
        if (b > a) {
            if (b - a > kSummaryLineMax) b = a + kSummaryLineMax;
            char* out = line.GetBuffer(b - a);
            for (int k = a; k < b; ++k) {
                unsigned char c = (unsigned char)text[k];
                out[k - a] = (c < ' ' || c == 127) ? '?' : (char)c;
            }
            line.ReleaseBuffer(b - a);
            break;
        }
        i = end + 1;
    }
    CMyStr summary;
    summary.Format("%d", status);
    if (!line.IsEmpty()) {
        summary += " ";
        summary += line;
    }
    return summary;
}

// The digits right after marker in value, as a number; -1 when missing.
long long NumberAfter(const CMyStr& value, const char* marker)
{
    int p = value.Find(marker);
    if (p < 0) return -1;
    p += (int)strlen(marker);
    if (p >= value.GetLength() || value[p] < '0' || value[p] > '9') return -1;
    return (long long)value.ToInt64At(p);
}
}  // namespace

AnswerVerdict JudgeAnswer(int status, const CMyStr& body, const CMyStr& sentAddress)
{
    AnswerVerdict v;
    v.kind = kAnswerNone;
    v.summary = Summary(status, body);
    v.meaning = "the provider gave no answer";
    // Status 0 or -1 keeps kAnswerNone, which UpdateHost neither reports nor stores.
    if (status <= 0) return v;
    if (status == 401 || status == 403) {
        v.kind = kAnswerFatal;
        v.meaning = status == 401 ? "the provider refused the user name or password"
                                  : "the provider refused access to the account";
        return v;
    }
    if (status >= 500 && status <= 599) {
        v.kind = kAnswerTrouble;
        v.meaning = "the provider's server failed";
        return v;
    }
    if (status != 200) {
        v.kind = kAnswerRefused;
        v.meaning = "the provider did not accept the request";
        return v;
    }
    // Order matters here. A fatal word at a line start beats "good", and "good" or "nochg"
    // anywhere in the body beats the trouble words, so a body with both "good" and "911" counts as
    // accepted.
    if (const WordMeaning* w = LineWord(kFatalWords, body)) {
        v.kind = kAnswerFatal;
        v.meaning = w->meaning;
        return v;
    }
    if (LineStartsWith(body, "good 127.0.0.1") && sentAddress.Compare("127.0.0.1") != 0) {
        v.kind = kAnswerFatal;
        v.meaning = "the provider ignored the address sent (it answered 127.0.0.1)";
        return v;
    }
    if (body.Pos("good") > 0 || body.Pos("nochg") > 0) {
        v.kind = kAnswerAccepted;
        v.meaning = "the provider accepted the update";
        return v;
    }
    if (const WordMeaning* w = LineWord(kTroubleWords, body)) {
        v.kind = kAnswerTrouble;
        v.meaning = w->meaning;
        return v;
    }
    v.kind = kAnswerRefused;
    v.meaning = "the answer holds no word of an accepted update";
    return v;
}

int NextPause(int kind, int previousPause)
{
    int first = kind == kAnswerTrouble ? kTroublePauseFirst : kRefusedPauseFirst;
    int most = kind == kAnswerTrouble ? kTroublePauseMax : kRefusedPauseMax;
    // Trouble gives 1800, 3600, 7200 and so on up to 86400. A plain refusal gives 0, then 300, 600
    // and so on up to 3600, because a previous pause of 0 restarts at first.
    if (previousPause < 0) return kind == kAnswerTrouble ? first : 0;
    long long next = previousPause <= 0 ? first : 2LL * previousPause;
    if (next < first) next = first;
    if (next > most) next = most;
    return (int)next;
}

CMyStr UpdateUrlFingerprint(CProfile* profile, const char* section)
{
    // FNV-1a over every update URL, each followed by a line feed.
    unsigned hash = 2166136261u;
    CMyStr key = "update";
    // Stops at the first missing or empty key, so URLs after a gap do not count. With no URL at
    // all the text is the FNV offset basis, "811c9dc5".
    for (int n = 1;; ++n) {
        CMyStr url = profile->GetValue((const char*)key, section, nullptr);
        if (url.IsEmpty()) break;
        const char* p = url;
        for (int i = 0; i <= url.GetLength(); ++i) {
            unsigned char c = i < url.GetLength() ? (unsigned char)p[i] : (unsigned char)'\n';
            hash = (hash ^ c) * 16777619u;
        }
        key.Format("update%d", n);
    }
    CMyStr text;
    text.Format("%08x", hash);
    return text;
}

CMyStr LocalTimeText(time_t t)
{
    return CMyTime(t).FormatIsoDateTime();
}

CMyStr FormatHold(time_t now, const CMyStr& fingerprint, const CMyStr& summary)
{
    CMyStr value;
    value.Format("%s urls %s answer %s", (const char*)LocalTimeText(now), (const char*)fingerprint,
                 (const char*)summary);
    return value;
}

// Takes the word after " urls " up to the next space, such as "5f3a9c21". A value without " urls "
// gives an empty text, which never equals a fingerprint, so IsHeld lifts such a hold.
CMyStr HoldFingerprint(const CMyStr& value)
{
    int p = value.Find(" urls ");
    if (p < 0) return CMyStr();
    CMyStr rest = value.SubStr(p + 7);
    int end = rest.Find(" ");
    return end < 0 ? rest : rest.Left(end);
}

CMyStr HoldTimeText(const CMyStr& value)
{
    int p = value.Find(" urls ");
    return p < 0 ? CMyStr() : value.Left(p);
}

CMyStr StoredAnswer(const CMyStr& value)
{
    int p = value.Find(" answer ");
    return p < 0 ? CMyStr() : value.SubStr(p + 9);
}

CMyStr FormatRetry(time_t until, int pause, const CMyStr& summary)
{
    CMyStr value;
    value.Format("%s (%lld) pause %d s answer %s", (const char*)LocalTimeText(until), (long long)until, pause,
                 (const char*)summary);
    return value;
}

// Both numbers are needed and the pause may be at most 86400. A HOLD value, or text without digits
// after "(" and after " pause ", is therefore not a RETRY value.
int ParseRetry(const CMyStr& value, time_t* until, int* pause)
{
    long long t = NumberAfter(value, "(");
    long long p = NumberAfter(value, " pause ");
    if (t < 0 || p < 0 || p > kTroublePauseMax) return 0;
    *until = (time_t)t;
    *pause = (int)p;
    return 1;
}

time_t AgentNow()
{
    return g_clock != nullptr ? g_clock() : time(nullptr);
}

void SetAgentClock(time_t (*source)())
{
    g_clock = source;
}

CMyStr MaskPassword(const CMyStr& url)
{
    // user:password@ sits before the host, after any scheme.
    int start = url.Find("://");
    start = start < 0 ? 0 : start + 3;
    int slash = url.Find("/", start);
    CMyStr authority = slash < 0 ? url.SubStr(start + 1) : url.SubStr(start + 1, slash - start);
    // Only a colon before the last '@' of the authority marks a password. A URL without '@', or
    // with no colon before it, is returned unchanged.
    int at = authority.ReverseFind('@');
    if (at < 0) return url;
    int colon = authority.Find(":");
    if (colon < 0 || colon > at) return url;
    CMyStr masked = url.Left(start + colon + 1);
    masked += "*****";
    masked += url.SubStr(start + at + 1);
    return masked;
}
