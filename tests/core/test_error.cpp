#include "error.h"

#include "cmytime.h"
#include "general.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {
std::vector<std::string> ReportOf(const CError& e)
{
    std::vector<std::string> lines;
    e.GetReportLines(
        [](void* context, const char* line) {
            static_cast<std::vector<std::string>*>(context)->push_back(line);
        },
        &lines);
    return lines;
}

// The lines from "Call Stack" on.
std::vector<std::string> StackLinesOf(const CError& e)
{
    std::vector<std::string> lines = ReportOf(e);
    return std::vector<std::string>(lines.begin() + 10, lines.end());
}

bool IsDigits(const std::string& s, size_t from, size_t count)
{
    for (size_t i = from; i < from + count; ++i)
        if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
    return true;
}

const std::string kIndent(18, ' ');
}  // namespace

TEST(ErrorObject, ReportBlockLines)
{
    SetDateFormat(4);
    errno = 0;
    _doserrno = 0;
    CError e(22, "C:\\data\\velmo.ini", "cmyfile.cpp", 412);
    CMyTime before = CMyTime::GetCurrentTime();
    std::vector<std::string> lines = ReportOf(e);
    CMyTime after = CMyTime::GetCurrentTime();

    ASSERT_EQ(11u, lines.size());
    EXPECT_EQ("***********************ERROR********************************", lines[0]);
    EXPECT_EQ(60u, lines[0].size());
    // Local date and time in the process-wide formats ("%d.%m.%Y %H:%M:%S").
    ASSERT_EQ(19u, lines[1].size()) << lines[1];
    EXPECT_TRUE(IsDigits(lines[1], 0, 2) && lines[1][2] == '.' && IsDigits(lines[1], 3, 2) &&
                lines[1][5] == '.' && IsDigits(lines[1], 6, 4) && lines[1][10] == ' ' &&
                IsDigits(lines[1], 11, 2) && lines[1][13] == ':' && IsDigits(lines[1], 14, 2) &&
                lines[1][16] == ':' && IsDigits(lines[1], 17, 2))
        << lines[1];
    std::string first = std::string(before.FormatDate()) + " " + (const char*)before.FormatTime();
    std::string last = std::string(after.FormatDate()) + " " + (const char*)after.FormatTime();
    EXPECT_TRUE(lines[1] == first || lines[1] == last) << lines[1];
    EXPECT_EQ(" ", lines[2]);
    EXPECT_EQ("Error Object created:", lines[3]);
    EXPECT_EQ("--------------------", lines[4]);
    EXPECT_EQ("SubSystem       :", lines[5]);
    EXPECT_EQ("GenCode         : 22 [Close error]", lines[6]);
    EXPECT_EQ(std::string("OsCode          : 0 [") + strerror(0) + "]", lines[7]);
    EXPECT_EQ("Severity        : 2", lines[8]);
    EXPECT_EQ("Description     : C:\\data\\velmo.ini", lines[9]);
    EXPECT_EQ("Call Stack      : FILE: cmyfile.cpp, LINE: 412", lines[10]);
    // Every label ends in column 17.
    for (int i = 5; i <= 10; ++i) EXPECT_EQ(':', lines[i][16]) << lines[i];
}

TEST(ErrorObject, ReportSplitsTheCallStack)
{
    CError e("Access Violation");
    e.subsystem = "User Code";
    e.location = "00401a2c: _main (main.obj)\r\n00402000: _start (crt0.obj)\r\n7c816fd7";
    std::vector<std::string> all = ReportOf(e);
    EXPECT_EQ("SubSystem       :User Code", all[5]);
    EXPECT_EQ("Description     : Access Violation", all[9]);
    std::vector<std::string> expected = {
        "Call Stack      : 00401a2c: _main (main.obj)",
        kIndent + "00402000: _start (crt0.obj)",
        kIndent + "7c816fd7",
    };
    EXPECT_EQ(expected, StackLinesOf(e));

    struct Case {
        const char* location;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {"Call Stack      : "}},
        {"a\nb", {"Call Stack      : a", kIndent + "b"}},
        {"a\r\nb\r\n", {"Call Stack      : a", kIndent + "b", kIndent}},
        {"a\r\nb\nc", {"Call Stack      : a", kIndent + "b", kIndent + "c"}},
        {"a\nb\r\n", {"Call Stack      : a", kIndent + "b", kIndent}},
        {"a\rb", {"Call Stack      : a\rb"}},
    };
    for (const Case& c : cases) {
        e.location = c.location;
        EXPECT_EQ(c.lines, StackLinesOf(e)) << "location '" << c.location << "'";
    }
}

TEST(ErrorObject, CaughtAsBaseKeepsDescription)
{
    try {
        throw CError(22, "/tmp/x.txt", "cmyfile.cpp", 7);
    } catch (const CMyException& e) {
        ASSERT_NE(nullptr, e.GetDescription());
        EXPECT_STREQ("/tmp/x.txt", e.GetDescription());
        const CError* error = dynamic_cast<const CError*>(&e);
        ASSERT_NE(nullptr, error);
        EXPECT_EQ(22, error->genCode);
    }
    CMyException base;
    EXPECT_EQ(nullptr, base.GetDescription());
}

TEST(ErrorObject, InitialisationTakesErrnoAndOsError)
{
    // Where the runtime keeps no separate operating-system error, _doserrno
    // is errno itself.
    _doserrno = 5;
    errno = ENOENT;
    const int osError = _doserrno;
    CError big(56, "cmystr.cpp", 1);  // above the table: errno
    EXPECT_EQ(ENOENT, big.genCode);
    EXPECT_EQ(0, big.runtimeCodeKind);
    EXPECT_EQ(osError, big.osCode);
    EXPECT_STREQ(strerror(osError), big.GetOsCodeText());

    errno = EACCES;
    CError zero(0, "cmystr.cpp", 2);
    EXPECT_EQ(EACCES, zero.genCode);

    errno = ENOENT;
    CError runtime("cmyfile.cpp", 3);
    EXPECT_EQ(CERROR_RUNTIME_KIND, runtime.runtimeCodeKind);
    EXPECT_EQ(ENOENT, runtime.genCode);
    EXPECT_STREQ(strerror(ENOENT), runtime.GetGenCodeText());
    EXPECT_STREQ("FILE: cmyfile.cpp, LINE: 3", runtime.location);

    errno = ENOENT;
    CError described("only a text");
    EXPECT_EQ(ENOENT, described.genCode);
    EXPECT_STREQ("only a text", described.description);
    EXPECT_STREQ("", described.location);
    EXPECT_STREQ("", described.subsystem);
    EXPECT_EQ(2, described.severity);
    EXPECT_EQ(nullptr, described.exceptionPointers);
    EXPECT_EQ(0u, described.exceptionFlags);
    EXPECT_EQ(nullptr, described.exceptionAddress);
    EXPECT_EQ(0u, described.parameterCount);
    EXPECT_EQ(0u, described.firstParameter);
    EXPECT_EQ(0u, described.framePointer);
}

TEST(ErrorObject, CodeTableTexts)
{
    struct Case {
        int code;
        const char* text;
    } cases[] = {
        {0, "Unknown error"},   {1, "Argument error"},       {22, "Close error"},
        {34, "Data width error"}, {41, "Lock Failure"},      {42, "To many threads"},
        {43, "Reserved error number"}, {44, "Reserved error number"},
        {50, "Access Violation"}, {54, "DynAlloc: PTR to DynData"}, {55, "Assertion failed"},
        {56, "Unknown error"},  {-1, "Unknown error"},       {0x7FFFFFFF, "Unknown error"},
    };
    for (const Case& c : cases) EXPECT_STREQ(c.text, GetGenCodeTableText(c.code)) << c.code;

    // An errno value taken as the general code stays inside the table.
    CError e(34, "cmystr.cpp", 9);
    EXPECT_STREQ("Data width error", e.GetGenCodeText());
    e.genCode = 300;
    EXPECT_STREQ("Unknown error", e.GetGenCodeText());
}

TEST(ErrorObject, CopyCopiesEveryField)
{
    CError a(9, "block", "cmystr_transform.cpp", 77);
    a.subsystem = "User Code";
    a.runtimeCodeKind = CERROR_RUNTIME_KIND;
    a.osCode = 6;
    a.exceptionFlags = 1;
    a.exceptionAddress = &a;
    a.parameterCount = 2;
    a.firstParameter = 1;
    a.framePointer = 0x1234;
    CError b(a);
    CError c("other");
    c = a;
    for (const CError* x : {&b, &c}) {
        EXPECT_STREQ("block", x->description);
        EXPECT_STREQ("User Code", x->subsystem);
        EXPECT_STREQ("FILE: cmystr_transform.cpp, LINE: 77", x->location);
        EXPECT_EQ(9, x->genCode);
        EXPECT_EQ(CERROR_RUNTIME_KIND, x->runtimeCodeKind);
        EXPECT_EQ(6, x->osCode);
        EXPECT_EQ(1u, x->exceptionFlags);
        EXPECT_EQ((void*)&a, x->exceptionAddress);
        EXPECT_EQ(2u, x->parameterCount);
        EXPECT_EQ(1u, x->firstParameter);
        EXPECT_EQ(0x1234u, x->framePointer);
    }
}
