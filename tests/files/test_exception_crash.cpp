// A real crash leaves its report block in the crash log. This program runs
// itself again with "--crash <log>" (and the other modes below); the child
// installs the crash handler, names its log and fails on purpose.
#include "clogfile.h"
#include "error.h"
#include "exception.h"
#include "paths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

// Volatile, so the compiler cannot know the target of the write and must emit it at run time.
volatile uintptr_t g_badAddress = 16;
volatile int g_zero = 0;

// The sanitizers would stop the fault before the processor sees it.
__attribute__((noinline, no_sanitize("address", "undefined"))) int CrashOnPurpose(int value)
{
    *reinterpret_cast<volatile int*>(g_badAddress) = value;
    return value + g_zero;
}

// noinline gives CrashCaller a frame of its own, which the first test expects right below
// CrashOnPurpose. Adding g_zero after the call keeps the call from becoming a tail call that would
// drop this frame.
__attribute__((noinline)) int CrashCaller(int value)
{
    int r = CrashOnPurpose(value + 1);
    return r + g_zero;
}

__attribute__((noinline)) int ThrowUncaught(int value)
{
    // The test goes through volatile g_zero, so the compiler cannot prove the throw always
    // happens. With 1 it does, and the code 55, the name and 42 show up in the second test's
    // report.
    if (value + g_zero > 0) throw CError(55, "test_exception_crash", 42);
    return value;
}

// At 512 bytes of room per frame, 100000000 frames would need over 51 GB of stack, so the stack
// runs out first. The volatile counter still gives the compiler a reachable end.
volatile long g_depthLimit = 100000000L;

// Runs the stack into its end.
__attribute__((noinline)) int RecurseWithoutEnd(int depth)
{
    // A volatile array used both before and after the recursive call gives every frame real size
    // and keeps the call from being turned into a loop.
    volatile char room[512];
    room[depth % 512] = (char)depth;
    if (g_depthLimit-- == 0) return room[0];
    return RecurseWithoutEnd(depth + 1) + room[depth % 512];
}

namespace {
std::string ModulePath()
{
    char path[MAX_PATH];
    // A null module handle names the running executable; the returned count gives the length.
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof(path));
    return std::string(path, n);
}

std::vector<std::string> ReadLines(const std::string& path)
{
    // Binary mode keeps the CR LF pairs for the split below. A missing log reads as empty text and
    // gives no lines.
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        // Only CR LF ends a line; a lone LF stays inside its line, and a last piece without a line
        // end still counts.
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) break;
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

// Runs this program in the given mode; returns the lines of its log.
std::vector<std::string> RunChild(const char* mode, const std::string& scratch)
{
    std::string log = testpaths::ScratchDir(scratch) + "/crash.log";
    const char* args[] = {mode, log.c_str()};
    DWORD code = 0;
    // The child is this same executable with mode and log path as its two arguments, which main
    // routes to Child. Exit code 4 is what Child returns when the deliberate failure did not stop
    // it.
    EXPECT_EQ(1, RunChildProcess(ModulePath().c_str(), args, 2, 120000, &code));
    EXPECT_NE(0u, code);
    EXPECT_NE(4u, code) << "the child did not fail";
    return ReadLines(log);
}

// The report block: the lines from the banner on.
std::vector<std::string> ReportBlock(const std::vector<std::string>& lines)
{
    // The banner must match exactly, so block[0] is always the banner.
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] == "***********************ERROR********************************")
            return std::vector<std::string>(lines.begin() + (long)i, lines.end());
    }
    return {};
}

int Child(const char* mode, const char* logPath)
{
    // The log object lives in this frame, which is still on the stack when the failure happens
    // below.
    CLogFile log(logPath);
    // With --nolog the handler is still installed and the child still crashes through CrashCaller,
    // but no log is named.
    if (strcmp(mode, "--nolog") != 0) SetCrashLog(&log);
    if (!InstallCrashHandler()) return 3;
    // 4 and 5 come back only if the call returns; any mode other than these two falls through to
    // the access violation.
    if (strcmp(mode, "--uncaught") == 0) return ThrowUncaught(1) == 1 ? 4 : 5;
    if (strcmp(mode, "--overflow") == 0) return RecurseWithoutEnd(0) == 1 ? 4 : 5;
    return CrashCaller(1) == 2 ? 4 : 5;
}
}  // namespace

TEST(ExceptionCrash, FaultLeavesReportWithOurCallStack)
{
    std::vector<std::string> block = ReportBlock(RunChild("--crash", "exception_crash"));
    ASSERT_GE(block.size(), 12u) << "no report block in the log";
    EXPECT_EQ(" ", block[2]);
    EXPECT_EQ("Error Object created:", block[3]);
    EXPECT_EQ("SubSystem       :User Code", block[5]);
    EXPECT_EQ("GenCode         : 50 [Access Violation]", block[6]);
    EXPECT_EQ(0u, block[7].find("OsCode          : "));
    EXPECT_EQ("Severity        : 2", block[8]);
    EXPECT_EQ("Description     : Access Violation", block[9]);

    // Two lowercase hex digits per pointer byte: 16 on a 64-bit build, 8 on a 32-bit one.
    const std::string hex = "[0-9a-f]{" + std::to_string(sizeof(void*) * 2) + "}";
    std::regex faulting("Call Stack      : " + hex + ": CrashOnPurpose\\(int\\) \\(\\S*test_exception_crash\\.cpp\\.o\\S*\\)");
    EXPECT_TRUE(std::regex_match(block[10], faulting)) << block[10];
    // Later frames are indented 18 blanks, the width of "Call Stack      : ".
    std::regex caller(std::string(18, ' ') + hex + ": CrashCaller\\(int\\) \\(\\S+\\)");
    EXPECT_TRUE(std::regex_match(block[11], caller)) << block[11];
    // From block[11] on, every line is a frame; the symbol and module part may be missing.
    std::regex entry(std::string(18, ' ') + hex + "(: \\S+ \\(\\S+\\))?");
    for (size_t i = 11; i < block.size(); ++i) EXPECT_TRUE(std::regex_match(block[i], entry)) << block[i];
}

TEST(ExceptionCrash, UncaughtErrorObjectLeavesItsReport)
{
    std::vector<std::string> block = ReportBlock(RunChild("--uncaught", "exception_uncaught"));
    // An uncaught error object gives exactly 11 lines, its call stack line holding the file and
    // line given to CError instead of frames.
    ASSERT_EQ(11u, block.size()) << "no report block in the log";
    EXPECT_EQ("SubSystem       :", block[5]);
    EXPECT_EQ("GenCode         : 55 [Assertion failed]", block[6]);
    EXPECT_EQ("Call Stack      : FILE: test_exception_crash, LINE: 42", block[10]);
}

TEST(ExceptionCrash, StackOverflowLeavesItsReport)
{
    if (!StackOverflowReachesHandler()) GTEST_SKIP() << "this system ends the thread before any handler runs";
    std::vector<std::string> block = ReportBlock(RunChild("--overflow", "exception_overflow"));
    ASSERT_GE(block.size(), 12u) << "no report block in the log";
    EXPECT_EQ("GenCode         : 47 [Processor stack fault]", block[6]);
    EXPECT_EQ("Description     : Stack overflow", block[9]);
    const std::string hex = "[0-9a-f]{" + std::to_string(sizeof(void*) * 2) + "}";
    // Any indentation is accepted; the second frame must be the recursion.
    std::regex recursion(" +" + hex + ": RecurseWithoutEnd\\(int\\) \\(\\S+\\)");
    EXPECT_TRUE(std::regex_match(block[11], recursion)) << block[11];
}

TEST(ExceptionCrash, WithoutCrashLogNothingIsWritten)
{
    std::vector<std::string> lines = RunChild("--nolog", "exception_nolog");
    EXPECT_TRUE(ReportBlock(lines).empty());
}

int main(int argc, char** argv)
{
    // Exactly two arguments, the first starting with "--" but not "--gtest", mean a child run.
    if (argc == 3 && strncmp(argv[1], "--", 2) == 0 && strncmp(argv[1], "--gtest", 7) != 0)
        return Child(argv[1], argv[2]);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
