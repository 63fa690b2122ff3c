/*
 * Checks CLogFile, which writes lines ending in CR LF to a log file. Each opening writes a header
 * line: the date and time for a fresh file, or 80 asterisks when an existing file is continued.
 * Print and Write add a "[pid:tid][ms] " prefix counting milliseconds from the opening, while
 * WriteRaw writes text unchanged. With append, a file over the size limit is moved to a backup
 * that takes ".bak" as its extension and is then started afresh. If the move fails, the file is
 * continued. Lines, ExpectPrefixed and ExpectDateHeader parse and check the written bytes, and
 * LogTest gives each test its own scratch folder and log path.
 */
#include "clogfile.h"

#include "cmytime.h"
#include "error.h"
#include "general.h"
#include "paths.h"
#include "platform.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {
using testpaths::JoinPath;
using testpaths::WriteBytes;
using testpaths::ReadBytes;
using testpaths::PathExists;

// The lines of a log file; every line must end with CR LF.
std::vector<std::string> Lines(const std::string& bytes)
{
    // The bytes are split at each CR LF. A tail without CR LF is recorded as a failure, so every
    // test also checks that each line ends with CR LF.
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find("\r\n", start);
        if (end == std::string::npos) {
            ADD_FAILURE() << "line without CR LF at the end of the file: " << bytes.substr(start);
            break;
        }
        lines.push_back(bytes.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// Checks "[pid:tid][   ms] text" for this process and thread, with the
// widths 4, 5 and 5, and returns the milliseconds.
int ExpectPrefixed(const std::string& line, const std::string& text)
{
    char head[64];
    // The expected start is built with the same widths, right-aligned: the process id in 4 places
    // and the thread id in 5.
    snprintf(head, sizeof(head), "[%4d:%5d][", (int)GetCurrentProcessId(), (int)GetCurrentThreadId());
    size_t headLength = strlen(head);
    EXPECT_EQ(head, line.substr(0, headLength)) << line;
    size_t close = line.find("] ", headLength);
    if (close == std::string::npos) {
        ADD_FAILURE() << "no elapsed-time field: " << line;
        return -1;
    }
    std::string field = line.substr(headLength, close - headLength);
    // The parsed number is formatted again with %5d and compared with the field, which checks both
    // width and padding: 7 must appear as "    7".
    int ms = atoi(field.c_str());
    char expected[32];
    snprintf(expected, sizeof(expected), "%5d", ms);
    EXPECT_EQ(expected, field) << line;
    EXPECT_GE(ms, 0);
    EXPECT_EQ(text, line.substr(close + 2));
    return ms;
}

// Checks a "%Y-%m-%d %H:%M:%S" header against the clock around it.
void ExpectDateHeader(const std::string& line, const CMyStr& before, const CMyStr& after)
{
    size_t close = line.find("] ");
    ASSERT_NE(std::string::npos, close);
    std::string text = line.substr(close + 2);
    // The header's time may equal the clock read just before or just after the opening, which
    // covers a second tick during the test.
    EXPECT_TRUE(text == (const char*)before || text == (const char*)after) << text;
    ExpectPrefixed(line, text);
}

class LogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // InitProcess records the module path that the debug-log test needs. It also resets the
        // date format index to 4, which the WriteError test relies on.
        InitProcess();
        // The folder is named after the test, so no two tests share a log or backup file.
        dir = testpaths::ScratchDir(std::string("clogfile_") +
                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        path = JoinPath(dir, "ipchange.log");
    }
    std::string dir;
    std::string path;
};
}  // namespace

TEST_F(LogTest, FreshLogStartsWithADatedHeader)
{
    CMyStr before = CMyTime::GetCurrentTime().FormatIsoDateTime();
    {
        CLogFile log(path.c_str());
        // With only a path there is no append, the limit is -1 and echo is off.
        EXPECT_EQ(0, log.GetAppend());
        EXPECT_EQ(-1, log.GetMaxSize());
        EXPECT_EQ(0, log.GetEcho());
        log.Print("value %d of %s", 7, "eight");
    }
    CMyStr after = CMyTime::GetCurrentTime().FormatIsoDateTime();
    // The file is read after the block ends, once the log object has been destroyed.
    std::vector<std::string> lines = Lines(ReadBytes(path));
    ASSERT_EQ(2u, lines.size());
    ExpectDateHeader(lines[0], before, after);
    ExpectPrefixed(lines[1], "value 7 of eight");

    // Without append a new object starts the file afresh.
    WriteBytes(path, "old line\r\n");
    // The constructor alone writes the header and replaces the old content, since append is off.
    CLogFile again(path.c_str(), 0);
    lines = Lines(ReadBytes(path));
    ASSERT_EQ(1u, lines.size());
    // The date header follows the prefix directly, which tells it apart from the asterisk line.
    EXPECT_NE(std::string::npos, lines[0].find("] 20"));
}

TEST_F(LogTest, AppendContinuesWithAsteriskHeaderOrStartsWhenMissing)
{
    {
        // Append was requested, but the file is missing, so GetAppend reports 0: it tells whether
        // the file was actually continued. The limit for append defaults to 1000000.
        CLogFile log(path.c_str(), 1);  // missing: started afresh
        EXPECT_EQ(0, log.GetAppend());
        EXPECT_EQ(1000000, log.GetMaxSize());
        log.WriteRaw("first");
    }
    {
        // The second object continues the file, and its asterisk header separates the two runs.
        CLogFile log(path.c_str(), 1);
        EXPECT_EQ(1, log.GetAppend());
        log.WriteRaw("second");
    }
    std::vector<std::string> lines = Lines(ReadBytes(path));
    ASSERT_EQ(4u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find("] 20"));
    EXPECT_EQ("first", lines[1]);
    ExpectPrefixed(lines[2], std::string(80, '*'));
    EXPECT_EQ("second", lines[3]);
}

TEST_F(LogTest, LinesSplitOnlyAtCrLf)
{
    CLogFile log(path.c_str());
    // The header's size is noted so that only the bytes written afterwards are checked.
    size_t header = ReadBytes(path).size();

    // Print splits its text at CR LF into separate prefixed lines. A trailing CR LF yields one
    // more prefixed line with empty text.
    log.Print("a\r\nb");
    log.Print("c\r\n");
    log.Write(CMyStr("w"));
    // WriteRaw writes without a prefix and ends with CR LF. An empty text gives a bare CR LF.
    log.WriteRaw("x\r");
    log.WriteRaw("p\nq");
    log.WriteRaw("");
    log.WriteRaw("r1\r\nr2");

    std::string bytes = ReadBytes(path).substr(header);
    std::vector<std::string> lines = Lines(bytes);
    // 11 = five prefixed lines (a, b, c, empty, w) + "x\r" + p, q + the empty raw line + r1, r2.
    ASSERT_EQ(11u, lines.size());
    ExpectPrefixed(lines[0], "a");
    ExpectPrefixed(lines[1], "b");
    ExpectPrefixed(lines[2], "c");
    ExpectPrefixed(lines[3], "");
    ExpectPrefixed(lines[4], "w");
    // The raw lines, byte for byte: a lone CR stays before the line end
    // (CR CR LF); a lone LF is written as CR LF, as the Windows runtime's
    // text mode does.
    size_t raw = bytes.find("x\r\r\n");
    ASSERT_NE(std::string::npos, raw);
    EXPECT_EQ(std::string("x\r\r\np\r\nq\r\n\r\nr1\r\nr2\r\n"), bytes.substr(raw));
}

TEST_F(LogTest, ElapsedMillisecondsCountFromTheOpening)
{
    CLogFile log(path.c_str());
    // The opening comes before t0, so the reported ms exceed the 120 ms sleep apart from tick
    // coarseness. The upper bound allows 50 ms more than measured for the gap before t0.
    DWORD t0 = GetTicks();
    Sleep(120);
    log.Print("later");
    DWORD waited = GetTicks() - t0;
    std::vector<std::string> lines = Lines(ReadBytes(path));
    ASSERT_EQ(2u, lines.size());
    // The header is written at the opening, so its elapsed time is close to 0.
    int headerMs = ExpectPrefixed(lines[0], lines[0].substr(lines[0].find("] ") + 2));
    EXPECT_LT(headerMs, 100);
    int ms = ExpectPrefixed(lines[1], "later");
    EXPECT_GE(ms, 100);
    EXPECT_LE(ms, (int)waited + 50);
}

TEST_F(LogTest, RotatesAboveTheLimitOnly)
{
    std::string backup = JoinPath(dir, "ipchange.bak");
    // The default limit is 1000000 bytes, and a file of exactly that size is continued.
    std::string exactly(1000000, 'x');

    // Exactly at the limit: continued.
    WriteBytes(path, exactly);
    {
        CLogFile log(path.c_str(), 1);
        EXPECT_EQ(1, log.GetAppend());
    }
    std::string bytes = ReadBytes(path);
    EXPECT_EQ(exactly, bytes.substr(0, 1000000));
    // The asterisk header follows the old bytes directly.
    ExpectPrefixed(Lines(bytes.substr(1000000))[0], std::string(80, '*'));
    EXPECT_FALSE(PathExists(backup));

    // One byte more: moved to the backup (replacing an older one) and
    // started afresh with a date header.
    std::string above = exactly + "y";
    // One byte more moves the file to the backup, replacing the old backup, and starts the log
    // with a date header.
    WriteBytes(path, above);
    WriteBytes(backup, "older backup");
    {
        CLogFile log(path.c_str(), 1);
        EXPECT_EQ(0, log.GetAppend());
        log.WriteRaw("new");
    }
    EXPECT_EQ(above, ReadBytes(backup));
    std::vector<std::string> lines = Lines(ReadBytes(path));
    ASSERT_EQ(2u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find("] 20"));
    EXPECT_EQ("new", lines[1]);
}

TEST_F(LogTest, ALogThatCannotBeMovedAwayIsContinuedNotCut)
{
    // The backup name is taken by a folder with a file in it: the move
    // fails, and the old lines and the old "backup" stay as they were.
    std::string backup = JoinPath(dir, "ipchange.bak");
    // A folder that is not empty holds the backup name, so the move fails.
    std::filesystem::create_directory(backup);
    WriteBytes(JoinPath(backup, "kept"), "x");
    std::string above(101, 'z');
    WriteBytes(path, above);
    {
        // The third argument is the size limit: 100 here, against 101 bytes.
        CLogFile log(path.c_str(), 1, 100);
        EXPECT_EQ(1, log.GetAppend());
        log.WriteRaw("new");
    }
    std::string bytes = ReadBytes(path);
    EXPECT_EQ(above, bytes.substr(0, 101));
    std::vector<std::string> lines = Lines(bytes.substr(101));
    ASSERT_EQ(2u, lines.size());
    ExpectPrefixed(lines[0], std::string(80, '*'));
    EXPECT_EQ("new", lines[1]);
    EXPECT_EQ("x", ReadBytes(JoinPath(backup, "kept")));
}

TEST_F(LogTest, NoLimitNeverRotates)
{
    // Limits 0 and -1 both turn rotation off.
    for (int limit : {0, -1}) {
        WriteBytes(path, std::string(2000, 'z'));
        // The log is declared inside the loop body, so it is closed before the next round rewrites
        // the file.
        CLogFile log(path.c_str(), 1, limit);
        EXPECT_EQ(1, log.GetAppend());
        EXPECT_EQ(std::string(2000, 'z'), ReadBytes(path).substr(0, 2000));
        EXPECT_FALSE(PathExists(JoinPath(dir, "ipchange.bak")));
    }
    // A small limit works the same way as the default one.
    WriteBytes(path, std::string(11, 'z'));
    // 11 bytes exceed the limit of 10, so the file is moved and started afresh.
    CLogFile small(path.c_str(), 1, 10);
    EXPECT_EQ(0, small.GetAppend());
    EXPECT_EQ(std::string(11, 'z'), ReadBytes(JoinPath(dir, "ipchange.bak")));
}

TEST(CLogFileNames, BackupNameReplacesTheExtension)
{
    // Only a dot in the last name part begins an extension: "a.b.c" becomes "a.b.bak", a dot in a
    // folder name is ignored, and a name that only starts with a dot gets ".bak" added.
    struct Case {
        const char* name;
        const char* backup;
    } cases[] = {
        {"ipchange.log", "ipchange.bak"},
        {"noext", "noext.bak"},
        {"a.b.c", "a.b.bak"},
        {"C:\\logs\\velmo.log", "C:\\logs\\velmo.bak"},
        {"C:\\my.dir\\ipchange", "C:\\my.dir\\ipchange.bak"},
        {"./ipchange", "./ipchange.bak"},
        {"logs/.changes", "logs/.changes.bak"},
    };
    for (const Case& c : cases) EXPECT_STREQ(c.backup, (const char*)CLogFile::BackupName(c.name)) << c.name;
}

TEST_F(LogTest, RotationOfANameWithoutExtension)
{
    std::string plain = JoinPath(dir, "changes");
    // Without an extension, ".bak" is added to the whole name.
    WriteBytes(plain, std::string(1000001, 'q'));
    CLogFile log(plain.c_str(), 1);
    EXPECT_EQ(1000001u, ReadBytes(plain + ".bak").size());
}

TEST_F(LogTest, DebugLogIsNamedAfterTheExecutable)
{
    // The program's name with ".log" for its extension (test_clogfile.exe
    // on Windows, test_clogfile here).
    std::string module = GetModulePath();
    // The extension is stripped only when the last dot lies inside the final name part (dot >
    // name).
    size_t name = module.find_last_of("\\/") + 1;
    size_t dot = module.rfind('.');
    std::string expected = (dot != std::string::npos && dot > name ? module.substr(0, dot) : module) + ".log";
    EXPECT_NE(std::string::npos, expected.find("test_clogfile.log"));
    {
        // A null path selects the debug log beside the executable. Here the third argument comes
        // back from GetModeOctal as 600.
        CLogFile log(0, 0, 600);
        EXPECT_EQ(expected, std::string(log.GetPath()));
        EXPECT_EQ(600, log.GetModeOctal());  // applied to the new file
        log.Print("debug %s", "line");
    }
    std::vector<std::string> lines = Lines(ReadBytes(expected));
    ASSERT_EQ(2u, lines.size());
    ExpectPrefixed(lines[1], "debug line");
    // The new file must carry the write permission bit.
    EXPECT_NE(0u, CMyFile(expected.c_str()).GetMode() & (unsigned)_S_IWRITE);
    // The debug log lies outside the scratch folder, so it is removed here and the next run starts
    // without it.
    EXPECT_EQ(0, _unlink(expected.c_str()));
}

TEST_F(LogTest, UnwritableLogsLoseLinesSilently)
{
    // Missing folder: nothing is created, nothing fails.
    std::string lost = JoinPath(JoinPath(dir, "no-folder"), "x.log");
    {
        // The folder does not exist. No call may throw, and no file appears.
        CLogFile log(lost.c_str(), 1);
        log.Print("line %d", 1);
        log.WriteRaw("raw");
        log.Write(CMyStr("text"));
        log.WriteError(CError(22, "desc", "cmyfile.cpp", 1));
    }
    EXPECT_FALSE(PathExists(lost));

    // A folder where the log should be: left alone.
    std::string folder = JoinPath(dir, "folder.log");
    std::filesystem::create_directory(folder);
    {
        // The log path names a folder. With a limit of 1, it must still not be renamed to a
        // backup.
        CLogFile log(folder.c_str(), 1, 1);
        log.Print("x");
    }
    EXPECT_TRUE(PathExists(folder));
    EXPECT_FALSE(PathExists(JoinPath(dir, "folder.bak")));

    // Full disk.
    if (_access("/dev/full", 2) == 0) {
        CLogFile log("/dev/full", 1);
        log.Print("%s", std::string(10000, 'f').c_str());
        log.WriteRaw("still alive");
    }
}

TEST_F(LogTest, NullFormatIsAnAssertionFailure)
{
    CLogFile log(path.c_str());
    const char* format = nullptr;
    try {
        log.Print(format);
        FAIL() << "no error thrown";
    } catch (const CError& e) {
        EXPECT_EQ(55, e.genCode);
        EXPECT_STREQ("Assertion failed", e.GetGenCodeText());
        // Only the fixed 26-character start "FILE: clogfile.cpp, LINE: " is compared, so the line
        // number can change.
        EXPECT_EQ(0, strncmp("FILE: clogfile.cpp, LINE: ", e.location, 26)) << (const char*)e.location;
    }
}

TEST_F(LogTest, EchoPrintsTheSameLineOnStandardOutput)
{
    // Capturing starts before the constructor, so the output would include the header if it were
    // echoed.
    testing::internal::CaptureStdout();
    CLogFile log(path.c_str());
    // SetEcho returns the log, so a call can be chained. The echo applies to WriteRaw as well.
    log.SetEcho(1).Print("shown %d", 1);
    log.WriteRaw("raw shown");
    log.SetEcho(0);
    log.Print("hidden");
    std::string out = testing::internal::GetCapturedStdout();
    std::vector<std::string> lines = Lines(ReadBytes(path));
    ASSERT_EQ(4u, lines.size());
    EXPECT_EQ(lines[1] + "\r\n" + lines[2] + "\r\n", out);  // the header is not echoed
    ExpectPrefixed(lines[1], "shown 1");
}

TEST_F(LogTest, WriteErrorWritesTheReportBlock)
{
    // The arguments are the code, the description, and the file and line that form the location.
    // Code 22 reads "Close error".
    CError error(22, "C:\\data\\velmo.ini", "cmyfile.cpp", 120);
    CLogFile log(path.c_str());
    size_t header = ReadBytes(path).size();
    log.WriteError(error);

    std::vector<std::string> lines = Lines(ReadBytes(path).substr(header));
    // 11 lines: banner, date, a single space, title, dashes and six fields.
    ASSERT_EQ(11u, lines.size());
    EXPECT_EQ("***********************ERROR********************************", lines[0]);
    EXPECT_EQ(60u, lines[0].size());
    // Date and time in the process's format (index 4): dd.mm.yyyy hh:mm:ss.
    ASSERT_EQ(19u, lines[1].size());
    EXPECT_EQ('.', lines[1][2]);
    EXPECT_EQ('.', lines[1][5]);
    EXPECT_EQ(' ', lines[1][10]);
    EXPECT_EQ(':', lines[1][13]);
    EXPECT_EQ(" ", lines[2]);
    EXPECT_EQ("Error Object created:", lines[3]);
    EXPECT_EQ("--------------------", lines[4]);
    // An empty subsystem leaves nothing after the colon. With a subsystem, its text follows the
    // colon with no space.
    EXPECT_EQ("SubSystem       :", lines[5]);
    EXPECT_EQ("GenCode         : 22 [Close error]", lines[6]);
    // The OS code and its text are taken from the error object itself, because they depend on the
    // system's state when it was created.
    EXPECT_EQ("OsCode          : " + std::to_string(error.osCode) + " [" + error.GetOsCodeText() + "]",
              lines[7]);
    EXPECT_EQ("Severity        : 2", lines[8]);
    EXPECT_EQ("Description     : C:\\data\\velmo.ini", lines[9]);
    EXPECT_EQ("Call Stack      : FILE: cmyfile.cpp, LINE: 120", lines[10]);
}

TEST_F(LogTest, WriteErrorIndentsFurtherCallStackLines)
{
    CError error("stack");
    // The location's CR LF breaks become separate lines. Each further line is indented by 18
    // spaces, the width of "Call Stack      : ".
    error.location = "first\r\nsecond\r\nthird";
    error.subsystem = "User Code";
    CLogFile log(path.c_str());
    size_t header = ReadBytes(path).size();
    log.WriteError(error);
    std::vector<std::string> lines = Lines(ReadBytes(path).substr(header));
    ASSERT_EQ(13u, lines.size());
    EXPECT_EQ("SubSystem       :User Code", lines[5]);
    // A CError built from one text uses it as the description.
    EXPECT_EQ("Description     : stack", lines[9]);
    EXPECT_EQ("Call Stack      : first", lines[10]);
    EXPECT_EQ(std::string(18, ' ') + "second", lines[11]);
    EXPECT_EQ(std::string(18, ' ') + "third", lines[12]);
}
