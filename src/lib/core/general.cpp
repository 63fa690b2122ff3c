// General services: start-up, assertion failures, timing, comparison,
// hashing.
#include "general.h"

#include "cmystr.h"

#include "error.h"

#include <cstring>

namespace {
// The unit named in assertion failures.
const char kUnit[] = "general.cpp";

char g_modulePathBuffer[MAX_PATH];
const char* g_modulePath = nullptr;
int g_socketsStarted = 0;
int g_dateFormatIndex = 4;
int g_sleepScale = 1000;

inline DWORD HashStep(DWORD h, unsigned char c)
{
    // The character counts as a signed byte: from 128 up it adds a
    // negative amount.
    return h * 33u + (DWORD)(int32_t)(signed char)c;
}
}  // namespace

const char* InitProcess()
{
    SetCharTypeLocale();
    g_modulePath = g_modulePathBuffer;
    GetModuleFileNameA(nullptr, g_modulePathBuffer, MAX_PATH);
    SocketsStartup();
    SetDateFormat(4);
    return g_modulePath;
}

const char* GetModulePath()
{
    return g_modulePath;
}

int SocketsStartup()
{
    if (g_socketsStarted) return 1;
    WSADATA data;
    if (WSAStartup(0x0101, &data) != 0) return 0;
    if (data.wVersion == 0x0101) {
        g_socketsStarted = 1;
        return 1;
    }
    WSACleanup();
    return 0;
}

void SocketsCleanup()
{
    if (g_socketsStarted) {
        WSACleanup();
        g_socketsStarted = 0;
    }
}

int SetDateFormat(int index)
{
    if (index < 0 || index > 8) AssertFail(kUnit, __LINE__);
    int previous = g_dateFormatIndex;
    g_dateFormatIndex = index;
    return previous;
}

int GetDateFormatIndex()
{
    return g_dateFormatIndex;
}

void AssertFail(const char* file, int line)
{
    // Stop at the failed check when someone is watching; without a debugger
    // the trap would end the process before the error object exists.
    if (IsDebuggerPresent()) DebugBreak();
    throw CError(55, file, line);
}

int SleepSeconds(int seconds)
{
    if (seconds <= 0) return seconds;
    // A stop request ends the sleep at once (the pass then winds up).
    unsigned long long milliseconds = (unsigned long long)seconds * (unsigned long long)g_sleepScale;
    if (milliseconds > 0x7FFFFFFFull) milliseconds = 0x7FFFFFFFull;
    PlatformStopWait((int)milliseconds);
    return seconds;
}

void SetSleepScale(int millisecondsPerSecond)
{
    g_sleepScale = millisecondsPerSecond < 0 ? 0 : millisecondsPerSecond;
}

DWORD GetTicks()
{
    return GetTickCount();
}

DWORD GetThreadId()
{
    return GetCurrentThreadId();
}

int FileExists(const char* name)
{
    if (name == nullptr) return 0;
    return _access(name, 0) == 0 ? 1 : 0;
}

// Texts equal here hash equally in HashStringNoCase: both fold the same
// letters (ASCII and the umlauts) on every platform, whatever the locale.
int CompareNoCase(const char* a, const char* b, int prefixOnly)
{
    if (a == nullptr) return b != nullptr ? -1 : 0;
    if (b == nullptr) return 1;
    size_t count = (size_t)-1;
    if (prefixOnly) {
        size_t lengthB = strlen(b);
        if (strlen(a) >= lengthB) count = lengthB;
    }
    for (size_t i = 0; i < count; ++i) {
        int ca = LowerDe((unsigned char)a[i]), cb = LowerDe((unsigned char)b[i]);
        if (ca != cb || ca == 0) return ca - cb;
    }
    return 0;
}

DWORD HashString(const char* text)
{
    DWORD h = 0;
    if (text == nullptr) return h;
    for (const unsigned char* p = (const unsigned char*)text; *p; ++p) h = HashStep(h, *p);
    return h;
}

DWORD HashStringNoCase(const char* text)
{
    // The same value as hashing a lower-cased copy, without the copy.
    DWORD h = 0;
    if (text == nullptr) return h;
    for (const unsigned char* p = (const unsigned char*)text; *p; ++p) h = HashStep(h, LowerDe(*p));
    return h;
}

CMyStr ChangeExtension(const char* path, const char* ext)
{
    CMyStr result(path);
    int length = result.GetLength();
    int nameStart = 0;
    for (int i = 0; i < length; ++i) {
        if (result[i] == '\\' || result[i] == '/') nameStart = i + 1;
    }
    // A '.' that begins the last component names a file, not an extension.
    for (int i = length - 1; i > nameStart; --i) {
        if (result[i] == '.') {
            result = result.Left(i);
            break;
        }
    }
    if (ext != nullptr) result += ext;
    return result;
}
