// Windows: fatal faults reach the unhandled-exception filter. The filter
// hands the fault to the callback on a helper thread, then lets the filter
// that was there before and the system's own handling end the process.
#include "platform.h"

namespace {
// Milliseconds the callback gets.
const DWORD kCallbackMilliseconds = 10000;
// Bytes of stack kept back for the dispatch of a stack overflow.
const ULONG kStackGuarantee = 64 * 1024;

FaultCallback g_callback = nullptr;
bool g_installed = false;
LPTOP_LEVEL_EXCEPTION_FILTER g_previous = nullptr;
volatile LONG g_busy = 0;

struct CallbackJob {
    FaultCallback callback;
    EXCEPTION_POINTERS* info;
    DWORD lastError;
};

DWORD WINAPI RunCallback(LPVOID arg)
{
    CallbackJob* job = static_cast<CallbackJob*>(arg);
    // The error code of the moment is the faulting thread's.
    SetLastError(job->lastError);
    job->callback(job->info);
    return 0;
}

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* info)
{
    DWORD lastError = GetLastError();
    FaultCallback callback = g_callback;
    if (callback != nullptr && InterlockedExchange(&g_busy, 1) == 0) {
        // A helper thread has a whole stack even after a stack overflow,
        // and a callback stuck on a lock the fault left taken cannot keep
        // the process from ending.
        CallbackJob job{callback, info, lastError};
        HANDLE thread = CreateThread(nullptr, 256 * 1024, RunCallback, &job, 0, nullptr);
        if (thread != nullptr) {
            WaitForSingleObject(thread, kCallbackMilliseconds);
            CloseHandle(thread);
        }
    }
    SetLastError(lastError);
    if (g_previous != nullptr) return g_previous(info);
    return EXCEPTION_CONTINUE_SEARCH;
}

#if !defined(_M_X64) && !defined(__x86_64__)
// The saved frame pointers, trusted only while they climb the stack.
int WalkFramePointers(uintptr_t fp, uintptr_t sp, uintptr_t* frames, int count, int max)
{
    const uintptr_t kStackReach = 64u * 1024u * 1024u;
    while (count < max && fp != 0 && fp >= sp && fp - sp < kStackReach && (fp % sizeof(void*)) == 0) {
        const uintptr_t* frame = reinterpret_cast<const uintptr_t*>(fp);
        uintptr_t next = frame[0];
        uintptr_t ret = frame[1];
        if (ret == 0) break;
        frames[count++] = ret;
        if (next <= fp) break;
        sp = fp;
        fp = next;
    }
    return count;
}
#endif
}  // namespace

int InstallFaultHandler(FaultCallback callback)
{
    if (callback == nullptr) return 0;
    g_callback = callback;
    // Room on this thread's stack for the handling of a stack overflow.
    ULONG guarantee = kStackGuarantee;
    SetThreadStackGuarantee(&guarantee);
    if (g_installed) return 1;
    g_previous = SetUnhandledExceptionFilter(OnUnhandledException);
    g_busy = 0;
    g_installed = true;
    return 1;
}

void RemoveFaultHandler()
{
    if (!g_installed) return;
    SetUnhandledExceptionFilter(g_previous);
    g_previous = nullptr;
    g_installed = false;
    g_callback = nullptr;
}

int StackOverflowReachesHandler()
{
    // Wine's dispatcher ends a thread at the end of its stack before any
    // handler runs.
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr ? 0 : 1;
}

int WalkFaultFrames(const EXCEPTION_POINTERS* info, uintptr_t* frames, int max)
{
    if (info == nullptr || info->ExceptionRecord == nullptr || frames == nullptr || max <= 0) return 0;
    uintptr_t pc = (uintptr_t)info->ExceptionRecord->ExceptionAddress;
    if (pc == 0) return 0;
    frames[0] = pc;
    if (info->ContextRecord == nullptr) return 1;
    int count = 1;
#if defined(_M_X64) || defined(__x86_64__)
    // The unwinder follows the functions' unwind data from the context of
    // the fault; a function without unwind data is a leaf whose return
    // address lies on top of the stack.
    CONTEXT ctx = *info->ContextRecord;
    if ((uintptr_t)ctx.Rip != pc) ctx.Rip = pc;
    while (count < max) {
        DWORD64 rsp = ctx.Rsp;
        DWORD64 imageBase = 0;
        PRUNTIME_FUNCTION fn = RtlLookupFunctionEntry(ctx.Rip, &imageBase, nullptr);
        if (fn != nullptr) {
            PVOID handlerData = nullptr;
            DWORD64 establisher = 0;
            RtlVirtualUnwind(UNW_FLAG_NHANDLER, imageBase, ctx.Rip, fn, &ctx, &handlerData,
                             &establisher, nullptr);
        } else {
            if (ctx.Rsp == 0 || (ctx.Rsp % sizeof(DWORD64)) != 0) break;
            ctx.Rip = *reinterpret_cast<const DWORD64*>(ctx.Rsp);
            ctx.Rsp += sizeof(DWORD64);
        }
        if (ctx.Rip == 0 || ctx.Rsp <= rsp) break;
        frames[count++] = (uintptr_t)ctx.Rip;
    }
#else
    count = WalkFramePointers((uintptr_t)info->ContextRecord->Ebp, (uintptr_t)info->ContextRecord->Esp,
                              frames, count, max);
#endif
    return count;
}

int GetExecutableImage(uintptr_t* base, uintptr_t* size)
{
    HMODULE module = GetModuleHandleA(nullptr);
    if (module == nullptr) return 0;
    const BYTE* image = reinterpret_cast<const BYTE*>(module);
    const IMAGE_DOS_HEADER* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) return 0;
    const IMAGE_NT_HEADERS* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(image + dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE) return 0;
    if (base != nullptr) *base = (uintptr_t)image;
    if (size != nullptr) *size = (uintptr_t)nt->OptionalHeader.SizeOfImage;
    return 1;
}

namespace {
// One argument as the runtime's command-line parser reads it back.
void AppendQuoted(char* out, size_t size, size_t* len, const char* arg)
{
    auto put = [&](char c) {
        if (*len + 1 < size) out[(*len)++] = c;
    };
    if (*len > 0) put(' ');
    put('"');
    size_t backslashes = 0;
    for (const char* p = arg; *p; ++p) {
        if (*p == '\\') {
            ++backslashes;
            continue;
        }
        if (*p == '"') {
            for (size_t i = 0; i < backslashes * 2 + 1; ++i) put('\\');
        } else {
            for (size_t i = 0; i < backslashes; ++i) put('\\');
        }
        backslashes = 0;
        put(*p);
    }
    for (size_t i = 0; i < backslashes * 2; ++i) put('\\');
    put('"');
    out[*len] = 0;
}
}  // namespace

int RunChildProcess(const char* program, const char* const* args, int argCount,
                    DWORD timeoutMs, DWORD* exitCode)
{
    if (program == nullptr || argCount < 0 || (argCount > 0 && args == nullptr)) return 0;
    size_t size = strlen(program) * 2 + 3;
    for (int i = 0; i < argCount; ++i) size += strlen(args[i]) * 2 + 3;
    size += 1;
    char* commandLine = static_cast<char*>(malloc(size));
    if (commandLine == nullptr) return 0;
    size_t len = 0;
    commandLine[0] = 0;
    AppendQuoted(commandLine, size, &len, program);
    for (int i = 0; i < argCount; ++i) AppendQuoted(commandLine, size, &len, args[i]);

    STARTUPINFOA si;
    memset(&si, 0, sizeof(si));
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi;
    memset(&pi, 0, sizeof(pi));
    BOOL ok = CreateProcessA(program, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
    free(commandLine);
    if (!ok) return 0;
    CloseHandle(pi.hThread);
    DWORD wait = WaitForSingleObject(pi.hProcess, timeoutMs);
    int result = 0;
    if (wait == WAIT_OBJECT_0) {
        DWORD code = 0;
        if (GetExitCodeProcess(pi.hProcess, &code)) {
            if (exitCode != nullptr) *exitCode = code;
            result = 1;
        }
    } else {
        TerminateProcess(pi.hProcess, 1);
        WaitForSingleObject(pi.hProcess, 5000);
        SetLastError(WAIT_TIMEOUT);
    }
    CloseHandle(pi.hProcess);
    return result;
}
