// POSIX: fatal faults arrive as signals. The handler names the signal with
// the matching exception code, hands the fault to the callback on an
// alternate stack, then restores the previous handling and lets the fault
// happen again, so that the process ends as it would have without it.
#include "platform.h"

#include <atomic>
#include <csignal>
#include <ctime>
#include <link.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unwind.h>

extern char** environ;

namespace {
const int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
const int kSignalCount = (int)(sizeof(kSignals) / sizeof(kSignals[0]));
// Room for the callback: it formats text, reads the map file and writes
// the log.
const size_t kAltStackSize = 256 * 1024;
// Seconds the callback gets before SIGALRM ends the process.
const unsigned kCallbackSeconds = 10;

FaultCallback g_callback = nullptr;
bool g_installed = false;
struct sigaction g_previous[kSignalCount];
// The alternate stack of a thread that installed the handler: given back
// when the thread ends or the handler is removed.
struct AltStack {
    void* memory = nullptr;
    stack_t previous{};

    bool Set()
    {
        if (memory != nullptr) return true;
        memory = malloc(kAltStackSize);
        if (memory == nullptr) return false;
        stack_t ss;
        ss.ss_sp = memory;
        ss.ss_size = kAltStackSize;
        ss.ss_flags = 0;
        if (sigaltstack(&ss, &previous) != 0) {
            free(memory);
            memory = nullptr;
            return false;
        }
        return true;
    }

    void Release()
    {
        if (memory == nullptr) return;
        stack_t current;
        // Put back what was there unless someone else changed it since.
        if (sigaltstack(nullptr, &current) == 0 && current.ss_sp == memory) {
            if (previous.ss_sp != nullptr && !(previous.ss_flags & SS_DISABLE)) {
                sigaltstack(&previous, nullptr);
            } else {
                stack_t off{};
                off.ss_flags = SS_DISABLE;
                sigaltstack(&off, nullptr);
            }
            free(memory);
        }
        memory = nullptr;
    }

    ~AltStack() { Release(); }
};
thread_local AltStack t_altStack;
// Thread id of the thread that handles a fault, 0 while none does.
std::atomic<long> g_owner{0};

void RestorePrevious()
{
    for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &g_previous[i], nullptr);
}

struct Registers {
    uintptr_t pc;
    uintptr_t sp;
    uintptr_t fp;
    // x86 page-fault error code bits: 2 = write, 16 = instruction fetch.
    uintptr_t faultFlags;
    bool haveFlags;
};

Registers ReadRegisters(const ucontext_t* uc)
{
    Registers r{};
#if defined(__x86_64__)
    r.pc = (uintptr_t)uc->uc_mcontext.gregs[REG_RIP];
    r.sp = (uintptr_t)uc->uc_mcontext.gregs[REG_RSP];
    r.fp = (uintptr_t)uc->uc_mcontext.gregs[REG_RBP];
    r.faultFlags = (uintptr_t)uc->uc_mcontext.gregs[REG_ERR];
    r.haveFlags = true;
#elif defined(__i386__)
    r.pc = (uintptr_t)uc->uc_mcontext.gregs[REG_EIP];
    r.sp = (uintptr_t)uc->uc_mcontext.gregs[REG_ESP];
    r.fp = (uintptr_t)uc->uc_mcontext.gregs[REG_EBP];
    r.faultFlags = (uintptr_t)uc->uc_mcontext.gregs[REG_ERR];
    r.haveFlags = true;
#elif defined(__aarch64__)
    r.pc = (uintptr_t)uc->uc_mcontext.pc;
    r.sp = (uintptr_t)uc->uc_mcontext.sp;
    r.fp = (uintptr_t)uc->uc_mcontext.regs[29];
#else
    (void)uc;
#endif
    return r;
}

DWORD ExceptionCode(const siginfo_t* si, const Registers& regs)
{
    switch (si->si_signo) {
    case SIGSEGV: {
        // A fault right at the stack pointer is the stack running into its
        // guard page.
        uintptr_t addr = (uintptr_t)si->si_addr;
        if (regs.sp != 0 && addr + 65536 >= regs.sp && addr <= regs.sp + 256)
            return EXCEPTION_STACK_OVERFLOW;
        return EXCEPTION_ACCESS_VIOLATION;
    }
    case SIGBUS:
        return si->si_code == BUS_ADRALN ? EXCEPTION_DATATYPE_MISALIGNMENT : EXCEPTION_IN_PAGE_ERROR;
    case SIGILL:
        return (si->si_code == ILL_PRVOPC || si->si_code == ILL_PRVREG) ? EXCEPTION_PRIV_INSTRUCTION
                                                                         : EXCEPTION_ILLEGAL_INSTRUCTION;
    case SIGFPE:
        switch (si->si_code) {
        case FPE_INTOVF: return EXCEPTION_INT_OVERFLOW;
        case FPE_FLTDIV: return EXCEPTION_FLT_DIVIDE_BY_ZERO;
        case FPE_FLTOVF: return EXCEPTION_FLT_OVERFLOW;
        case FPE_FLTUND: return EXCEPTION_FLT_UNDERFLOW;
        case FPE_FLTRES: return EXCEPTION_FLT_INEXACT_RESULT;
        case FPE_FLTINV: return EXCEPTION_FLT_INVALID_OPERATION;
        case FPE_FLTSUB: return EXCEPTION_ARRAY_BOUNDS_EXCEEDED;
        default: return EXCEPTION_INT_DIVIDE_BY_ZERO;
        }
    default:
        return 0;
    }
}

void OnFault(int sig, siginfo_t* si, void* ucontext)
{
    int saved = errno;
    long self = (long)syscall(SYS_gettid);
    long none = 0;
    if (!g_owner.compare_exchange_strong(none, self)) {
        if (none == self) {
            // A fault inside the callback: straight to the previous handling.
            RestorePrevious();
            errno = saved;
            return;
        }
        // Another thread reports: wait until it ends the process.
        for (;;) {
            timespec ts{1, 0};
            nanosleep(&ts, nullptr);
        }
    }
    // The callback must not keep a broken process alive.
    alarm(kCallbackSeconds);

    const ucontext_t* uc = static_cast<const ucontext_t*>(ucontext);
    Registers regs = ReadRegisters(uc);
    EXCEPTION_RECORD record;
    memset(&record, 0, sizeof(record));
    CONTEXT context;
    memset(&context, 0, sizeof(context));
    record.ExceptionCode = ExceptionCode(si, regs);
    uintptr_t pc = regs.pc;
    // SIGILL and SIGFPE carry the faulting instruction themselves.
    if (pc == 0 && (sig == SIGILL || sig == SIGFPE)) pc = (uintptr_t)si->si_addr;
    record.ExceptionAddress = (PVOID)pc;
    if (sig == SIGSEGV || sig == SIGBUS) {
        uintptr_t access = 0;
        if (regs.haveFlags) {
            if (regs.faultFlags & 16) access = 8;
            else if (regs.faultFlags & 2) access = 1;
        }
        record.NumberParameters = 2;
        record.ExceptionInformation[0] = access;
        record.ExceptionInformation[1] = (ULONG_PTR)si->si_addr;
    }
    context.Rip = pc;
    context.Rsp = regs.sp;
    context.Rbp = regs.fp;
    context.SignalContext = ucontext;
    EXCEPTION_POINTERS info{&record, &context};

    FaultCallback callback = g_callback;
    if (callback != nullptr) callback(&info);

    // Hand the fault to the handling that was there before: a fault of the
    // processor happens again when the handler returns; a signal that was
    // sent is sent again.
    RestorePrevious();
    alarm(0);
    errno = saved;
    if (si->si_code <= 0) raise(sig);
}

struct WalkState {
    uintptr_t pc;
    uintptr_t* frames;
    int max;
    int count;
    bool started;
};

_Unwind_Reason_Code CollectFrame(struct _Unwind_Context* ctx, void* arg)
{
    WalkState* w = static_cast<WalkState*>(arg);
    int beforeInsn = 0;
    uintptr_t ip = (uintptr_t)_Unwind_GetIPInfo(ctx, &beforeInsn);
    if (!w->started) {
        // The frames of the handler itself come first; the walk proper
        // starts at the interrupted instruction.
        if (ip == w->pc) w->started = true;
        return _URC_NO_REASON;
    }
    if (ip == 0) return _URC_END_OF_STACK;
    if (w->count >= w->max) return _URC_END_OF_STACK;
    w->frames[w->count++] = ip;
    return _URC_NO_REASON;
}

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

struct ImageSearch {
    uintptr_t base;
    uintptr_t size;
    bool found;
};

int FindMainImage(struct dl_phdr_info* info, size_t, void* arg)
{
    ImageSearch* s = static_cast<ImageSearch*>(arg);
    // The executable comes first.
    uintptr_t low = UINTPTR_MAX, high = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD) continue;
        if (ph.p_vaddr < low) low = ph.p_vaddr;
        if (ph.p_vaddr + ph.p_memsz > high) high = ph.p_vaddr + ph.p_memsz;
    }
    if (high > low) {
        low &= ~(uintptr_t)0xFFF;
        s->base = (uintptr_t)info->dlpi_addr + low;
        s->size = high - low;
        s->found = true;
    }
    return 1;
}
}  // namespace

int InstallFaultHandler(FaultCallback callback)
{
    if (callback == nullptr) return 0;
    g_callback = callback;
    // Every thread that installs the handler gets an alternate stack, so
    // that a stack overflow there can be reported.
    t_altStack.Set();
    if (g_installed) return 1;

    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_sigaction = OnFault;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (int i = 0; i < kSignalCount; ++i) sigaddset(&sa.sa_mask, kSignals[i]);
    for (int i = 0; i < kSignalCount; ++i) {
        if (sigaction(kSignals[i], &sa, &g_previous[i]) != 0) {
            for (int j = 0; j < i; ++j) sigaction(kSignals[j], &g_previous[j], nullptr);
            return 0;
        }
    }
    g_owner = 0;
    g_installed = true;
    return 1;
}

void RemoveFaultHandler()
{
    if (!g_installed) return;
    RestorePrevious();
    t_altStack.Release();
    g_installed = false;
    g_callback = nullptr;
}

int StackOverflowReachesHandler()
{
    // The handler runs on the alternate stack.
    return 1;
}

int WalkFaultFrames(const EXCEPTION_POINTERS* info, uintptr_t* frames, int max)
{
    if (info == nullptr || info->ExceptionRecord == nullptr || frames == nullptr || max <= 0) return 0;
    uintptr_t pc = (uintptr_t)info->ExceptionRecord->ExceptionAddress;
    if (pc == 0) return 0;
    frames[0] = pc;
    const CONTEXT* ctx = info->ContextRecord;
    if (ctx == nullptr || max == 1) return 1;

    // The unwinder walks from here through the signal frame into the
    // interrupted code; the frames below the faulting one are ours.
    if (ctx->SignalContext != nullptr && (uintptr_t)ctx->Rip == pc) {
        WalkState w{pc, frames + 1, max - 1, 0, false};
        _Unwind_Backtrace(CollectFrame, &w);
        if (w.started) return 1 + w.count;
    }
    // Not on the faulting thread, or the unwinder found no way through:
    // follow the chain of saved frame pointers.
    return WalkFramePointers((uintptr_t)ctx->Rbp, (uintptr_t)ctx->Rsp, frames, 1, max);
}

int GetExecutableImage(uintptr_t* base, uintptr_t* size)
{
    ImageSearch s{0, 0, false};
    dl_iterate_phdr(FindMainImage, &s);
    if (!s.found) return 0;
    if (base != nullptr) *base = s.base;
    if (size != nullptr) *size = s.size;
    return 1;
}

int RunChildProcess(const char* program, const char* const* args, int argCount,
                    DWORD timeoutMs, DWORD* exitCode)
{
    if (program == nullptr || argCount < 0 || (argCount > 0 && args == nullptr)) return 0;
    char** argv = static_cast<char**>(calloc((size_t)argCount + 2, sizeof(char*)));
    if (argv == nullptr) return 0;
    argv[0] = const_cast<char*>(program);
    for (int i = 0; i < argCount; ++i) argv[i + 1] = const_cast<char*>(args[i]);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, program, nullptr, nullptr, argv, environ);
    free(argv);
    if (rc != 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    DWORD start = GetTickCount();
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            DWORD code = 0;
            if (WIFEXITED(status)) code = (DWORD)WEXITSTATUS(status);
            else if (WIFSIGNALED(status)) code = 128u + (DWORD)WTERMSIG(status);
            if (exitCode != nullptr) *exitCode = code;
            return 1;
        }
        if (r < 0 && errno != EINTR) return 0;
        if (timeoutMs != INFINITE && GetTickCount() - start >= timeoutMs) {
            kill(pid, SIGKILL);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            SetLastError(WAIT_TIMEOUT);
            return 0;
        }
        Sleep(10);
    }
}
