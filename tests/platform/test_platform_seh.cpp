// Fault handler, frame walk, executable image and child processes. The
// faults happen in a child: this program runs itself again with
// "--fault <kind> <report file>", and the child's fault callback writes
// what it was given into the report file.
#include "platform.h"
#include "paths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {
// Path of the report file from the command line. RunChild sets it before the handler is installed,
// and WriteReport reads it inside the fault callback.
const char* g_reportPath = nullptr;

std::string ModulePath()
{
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof(path));
    return std::string(path, n);
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Code ranges of the two functions the frames must pass through. A
// function's code is taken to be shorter than this many bytes.
const uintptr_t kFunctionReach = 1024;
// Start addresses of the faulting function and its caller. RunChild sets them before the fault,
// and WriteReport matches frame addresses against them.
uintptr_t g_faultFunction = 0;
uintptr_t g_callerFunction = 0;

// True when address lies within kFunctionReach bytes of the function's start. For example, a start
// of 0x1000 covers 0x1000 through 0x13ff.
bool Within(uintptr_t address, uintptr_t function)
{
    return address >= function && address < function + kFunctionReach;
}

void WriteReport(EXCEPTION_POINTERS* info)
{
    FILE* f = fopen(g_reportPath, "wb");
    if (f == nullptr) return;
    const EXCEPTION_RECORD* rec = info->ExceptionRecord;
    uintptr_t frames[64];
    // Frame 0 should be the fault address itself. A later frame should be a return address inside
    // CallerOfFault.
    int n = WalkFaultFrames(info, frames, 64);
    bool inCaller = false;
    // The search starts at index 1 because frame 0 is the faulting instruction, not a return
    // address.
    for (int i = 1; i < n; ++i) inCaller = inCaller || Within(frames[i], g_callerFunction);
    fprintf(f, "code=%08x\n", (unsigned)rec->ExceptionCode);
    fprintf(f, "params=%u", (unsigned)rec->NumberParameters);
    // At most two parameters are printed. For the write fault these are the access kind and the
    // address, giving ' 1 10' for the write to address 16.
    for (DWORD i = 0; i < rec->NumberParameters && i < 2; ++i)
        fprintf(f, " %llx", (unsigned long long)rec->ExceptionInformation[i]);
    fprintf(f, "\n");
    fprintf(f, "first=%s\n", n > 0 && frames[0] == (uintptr_t)rec->ExceptionAddress ? "address" : "other");
    fprintf(f, "fault=%s\n", n > 0 && Within(frames[0], g_faultFunction) ? "yes" : "no");
    fprintf(f, "caller=%s\n", inCaller ? "yes" : "no");
    fclose(f);
}

// Volatile, so the compiler cannot see the bad address or the zero divisor and fold or drop the
// faulting operation.
volatile uintptr_t g_badAddress = 16;
volatile int g_zero = 0;

// The sanitizers would stop these faults before the processor sees them.
__attribute__((noinline, no_sanitize("address", "undefined"))) int WriteToBadAddress()
{
    *reinterpret_cast<volatile int*>(g_badAddress) = 1;
    return 1;
}

__attribute__((noinline, no_sanitize("undefined"))) int DivideByZero()
{
    return 100 / g_zero;
}

// The trap does not return, so the function needs no return statement.
__attribute__((noinline)) int IllegalInstruction()
{
    __builtin_trap();
}

// Decremented on every call. The limit is large enough that the stack runs out first, since each
// frame holds over 512 bytes.
volatile long g_depthLimit = 100000000L;

__attribute__((noinline)) int Recurse(int depth)
{
    volatile char room[512];
    // The array is written before the recursive call and read after it, which keeps both the array
    // and the call itself.
    room[depth % 512] = (char)depth;
    if (g_depthLimit-- == 0) return room[0];
    return Recurse(depth + 1) + room[depth % 512];
}

typedef int (*FaultFunction)();

// Maps the kind argument to its fault function. An unknown kind gives nullptr, which RunChild
// answers with exit code 5.
FaultFunction FaultOfKind(const char* kind)
{
    if (strcmp(kind, "segv") == 0) return WriteToBadAddress;
    if (strcmp(kind, "fpe") == 0) return DivideByZero;
    if (strcmp(kind, "ill") == 0) return IllegalInstruction;
    return nullptr;
}

__attribute__((noinline)) int CallerOfFault(FaultFunction fault)
{
    int r = fault();
    // Keeps the call from becoming a jump.
    return r + g_zero;
}

// Child entry point; every mode returns an exit code the parent checks. 4 means execution went
// past the fault, 5 means an unknown mode or kind, and 3 means the handler could not be installed.
int RunChild(int argc, char** argv)
{
    std::string mode = argv[1];
    if (mode == "--exit" && argc >= 3) return atoi(argv[2]);
    if (mode == "--args" && argc >= 3) {
        // Writes each remaining argument in brackets, so the parent can see that spaces, quotes,
        // backslashes and empty arguments arrived intact.
        FILE* f = fopen(argv[2], "wb");
        if (f == nullptr) return 2;
        for (int i = 3; i < argc; ++i) fprintf(f, "[%s]", argv[i]);
        fclose(f);
        return 0;
    }
    if (mode == "--overflow-thread" && argc >= 3) {
        // A thread of its own that installs the handler for itself.
        g_reportPath = argv[2];
        // The new thread installs the handler for itself and then recurses, so the overflow
        // happens on a stack other than the main thread's.
        std::thread t([] {
            if (InstallFaultHandler(WriteReport)) Recurse(0);
        });
        t.join();
        return 4;
    }
    if (mode == "--fault" && argc >= 4) {
        g_reportPath = argv[3];
        FaultFunction fault = FaultOfKind(argv[2]);
        if (fault == nullptr) return 5;
        g_faultFunction = (uintptr_t)fault;
        g_callerFunction = (uintptr_t)&CallerOfFault;
        if (!InstallFaultHandler(WriteReport)) return 3;
        // The fault should end the process inside this call. Reaching the return gives exit code
        // 4.
        CallerOfFault(fault);
        return 4;
    }
    return 5;
}

struct ChildResult {
    bool ended;
    DWORD exitCode;
};

// Runs this program again with the given args and waits up to 60000 ms. ended is true only when
// RunChildProcess returns 1, and exitCode then holds the child's code.
ChildResult RunSelf(const std::vector<std::string>& args)
{
    std::vector<const char*> p;
    for (const std::string& a : args) p.push_back(a.c_str());
    ChildResult r{false, 0};
    r.ended = RunChildProcess(ModulePath().c_str(), p.data(), (int)p.size(), 60000, &r.exitCode) == 1;
    return r;
}

std::string FaultReport(const std::string& kind)
{
    std::string file = testpaths::ScratchDir("platform_seh_" + kind) + "/report.txt";
    ChildResult r = RunSelf({"--fault", kind, file});
    EXPECT_TRUE(r.ended);
    // The report is still read when these checks fail, so a mismatch shows what the child wrote.
    EXPECT_NE(0u, r.exitCode);
    EXPECT_NE(4u, r.exitCode) << "the fault did not happen";
    return ReadFile(file);
}
}  // namespace

TEST(PlatformSeh, ChildExitCodeComesBack)
{
    ChildResult r = RunSelf({"--exit", "7"});
    ASSERT_TRUE(r.ended);
    EXPECT_EQ(7u, r.exitCode);
}

TEST(PlatformSeh, ChildArgumentsArriveUnchanged)
{
    std::string file = testpaths::ScratchDir("platform_seh_args") + "/args.txt";
    ChildResult r = RunSelf({"--args", file, "two words", "quote\"inside", "back\\slash\\", ""});
    ASSERT_TRUE(r.ended);
    EXPECT_EQ(0u, r.exitCode);
    EXPECT_EQ("[two words][quote\"inside][back\\slash\\][]", ReadFile(file));
}

TEST(PlatformSeh, MissingProgramIsNoChild)
{
    DWORD code = 12345;
    std::string missing = testpaths::ScratchDir("platform_seh_missing") + "/no-such-program";
    EXPECT_EQ(0, RunChildProcess(missing.c_str(), nullptr, 0, 5000, &code));
    EXPECT_EQ(12345u, code);
}

TEST(PlatformSeh, ExecutableImageHoldsOurCode)
{
    uintptr_t base = 0, size = 0;
    ASSERT_EQ(1, GetExecutableImage(&base, &size));
    uintptr_t code = (uintptr_t)&CallerOfFault;
    EXPECT_GE(code, base);
    EXPECT_LT(code, base + size);
    // The image base falls on a 4096-byte boundary.
    EXPECT_EQ(0u, base % 4096);
}

TEST(PlatformSeh, WalkWithoutAddressOrContext)
{
    EXCEPTION_RECORD rec;
    memset(&rec, 0, sizeof(rec));
    EXCEPTION_POINTERS info{&rec, nullptr};
    uintptr_t frames[8] = {};
    // A record with no fault address and no context gives no frames. With an address alone, the
    // walk returns that address as its only frame.
    EXPECT_EQ(0, WalkFaultFrames(&info, frames, 8));
    rec.ExceptionAddress = reinterpret_cast<PVOID>(0x1234);
    EXPECT_EQ(1, WalkFaultFrames(&info, frames, 8));
    EXPECT_EQ(0x1234u, frames[0]);
    EXPECT_EQ(0, WalkFaultFrames(nullptr, frames, 8));
}

TEST(PlatformSeh, AccessViolationNamesAddressAndWrite)
{
    std::string report = FaultReport("segv");
    // params=2 1 10 means a write (1) to address 0x10, which is g_badAddress of 16 printed in hex.
    EXPECT_EQ("code=c0000005\nparams=2 1 10\nfirst=address\nfault=yes\ncaller=yes\n", report);
}

TEST(PlatformSeh, IntegerDivisionByZero)
{
    std::string report = FaultReport("fpe");
    EXPECT_EQ("code=c0000094\nparams=0\nfirst=address\nfault=yes\ncaller=yes\n", report);
}

TEST(PlatformSeh, IllegalInstruction)
{
    std::string report = FaultReport("ill");
    EXPECT_EQ("code=c000001d\nparams=0\nfirst=address\nfault=yes\ncaller=yes\n", report);
}

TEST(PlatformSeh, StackOverflowOnAnotherThread)
{
    // Skipped where the system ends an overflowing thread before any handler can run.
    if (!StackOverflowReachesHandler()) GTEST_SKIP() << "this system ends the thread before any handler runs";
    std::string file = testpaths::ScratchDir("platform_seh_overflow") + "/report.txt";
    ChildResult r = RunSelf({"--overflow-thread", file});
    EXPECT_TRUE(r.ended);
    EXPECT_NE(4u, r.exitCode);
    // Only the start of the report is checked: it must begin with the stack-overflow code line.
    EXPECT_EQ(0u, ReadFile(file).find("code=c00000fd\n"));
}

int main(int argc, char** argv)
{
    // A first argument starting with -- selects child mode unless it is a gtest flag, so the
    // parent's own test flags still reach gtest.
    if (argc >= 2 && strncmp(argv[1], "--", 2) == 0 && strncmp(argv[1], "--gtest", 7) != 0)
        return RunChild(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
