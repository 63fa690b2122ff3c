/*
 * Exercises CMyFile against real files in a scratch folder per test: splitting a path into its
 * folder part, reading and writing lines with a set or learnt line end, failures returned as
 * results with an error code kept, creating and deleting, reserving unique and temporary names,
 * permission modes and listing dates. FileTest runs the process setup and names the folder after
 * the current test. Many checks depend on call order on one object: Open before ReadLine or
 * WriteLine, Close before the next Open, and GetFileError read right after the call that failed.
 */
#include "cmyfile.h"

#include "error.h"
#include "general.h"
#include "paths.h"
#include "platform.h"

#include <gtest/gtest.h>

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

// Reads every line of a file through ReadLine with the given buffer size.
std::vector<std::string> ReadAll(CMyFile& file, int bufferSize)
{
    // ReadLine returns nullptr at end of file and otherwise leaves a NUL-terminated piece in the
    // buffer, so a line longer than bufferSize - 1 characters comes back as several entries.
    std::vector<std::string> lines;
    std::vector<char> buffer((size_t)bufferSize);
    while (file.ReadLine(buffer.data(), bufferSize) != nullptr) lines.push_back(buffer.data());
    return lines;
}

class FileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        InitProcess();
        // Each test gets its folder name from "cmyfile_" plus its own test name, kept in dir for
        // the test body.
        dir = testpaths::ScratchDir(std::string("cmyfile_") +
                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    std::string dir;
};
}  // namespace

TEST(CMyFilePath, DirectoryIsTheFolderPartWithItsSeparator)
{
    // Each case pairs a path with the folder part GetDirectory should give: everything up to and
    // including the chosen separator, or empty when there is none.
    struct Case {
        const char* path;
        const char* directory;
    } cases[] = {
        {"C:\\dir\\file.txt", "C:\\dir\\"},
        {"dir/file", "dir/"},
        {"file.txt", ""},
        {"\\file", ""},           // separator is the first character
        {"a\\b/c", "a\\"},        // a backslash wins over a later slash
        {"/var/log/x.log", "/var/log/"},
        {"", ""},
    };
    for (const Case& c : cases) {
        CMyFile f(c.path);
        EXPECT_STREQ(c.path, (const char*)f.GetPath());
        EXPECT_STREQ(c.directory, (const char*)f.GetDirectory()) << c.path;
    }
    // A default object has an empty path, the CR LF line end, error 0 and no stream; the write
    // tests below rely on CR LF being this default.
    CMyFile empty;
    EXPECT_STREQ("", (const char*)empty.GetPath());
    EXPECT_STREQ("\r\n", empty.GetLineEnd());
    EXPECT_EQ(0, empty.GetFileError());
    EXPECT_EQ(nullptr, empty.GetStream());
}

TEST_F(FileTest, ReadLineStripsCrLfAndLfAndSplitsLongLines)
{
    std::string path = JoinPath(dir, "lines.txt");
    // Only the CR directly before the LF is removed, so "def\r\r\n" keeps one CR; "last" has no
    // line end yet still comes back as a line.
    WriteBytes(path, "abc\r\nabc\ndef\r\r\nlast");
    CMyFile f(path.c_str());
    ASSERT_EQ(1, f.Open("rb"));
    EXPECT_EQ((std::vector<std::string>{"abc", "abc", "def\r", "last"}), ReadAll(f, 100));
    EXPECT_EQ(1, f.Close());

    // A line longer than the buffer comes in pieces of size - 1; only the
    // last piece loses its line end.
    WriteBytes(path, "abcdefg\r\nxy\n");
    ASSERT_EQ(1, f.Open("r"));
    // With 4 bytes a piece holds at most 3 characters: "abc", "def", then "g\r\n" fits as 3
    // characters plus NUL and loses its CR LF.
    EXPECT_EQ((std::vector<std::string>{"abc", "def", "g", "xy"}), ReadAll(f, 4));
    EXPECT_EQ(1, f.Close());
}

TEST_F(FileTest, ReadLineLearnsTheLineEndWhenUnset)
{
    std::string path = JoinPath(dir, "learn.txt");
    std::string out = JoinPath(dir, "out.txt");
    char buffer[5];

    // First line LF only: later lines are written with LF.
    WriteBytes(path, "ab\ncd\r\n");
    CMyFile f(path.c_str());
    // A null line end makes ReadLine take the terminator of the line it reads; buffer[5] lets each
    // read take up to 4 characters.
    f.SetLineEnd(nullptr);
    ASSERT_EQ(1, f.Open("rb"));
    ASSERT_NE(nullptr, f.ReadLine(buffer, sizeof(buffer)));
    EXPECT_STREQ("\n", f.GetLineEnd());
    // The second line ends in CR LF, yet the LF taken from "ab\n" stays.
    ASSERT_NE(nullptr, f.ReadLine(buffer, sizeof(buffer)));
    EXPECT_STREQ("\n", f.GetLineEnd());  // learnt once
    f.Close();
    CMyFile w(out.c_str());
    // Handing the learnt line end to a writer makes WriteLine end "x" with LF instead of the CR LF
    // default.
    w.SetLineEnd(f.GetLineEnd());
    ASSERT_EQ(1, w.Open("wb"));
    EXPECT_EQ(1, w.WriteLine("x"));
    w.Close();
    EXPECT_EQ("x\n", ReadBytes(out));

    // A first piece without any terminator leaves it unset until a line
    // shows one.
    WriteBytes(path, "abcdefgh\r\nz\n");
    CMyFile g(path.c_str());
    g.SetLineEnd(nullptr);
    ASSERT_EQ(1, g.Open("rb"));
    // With 5 bytes "abcdefgh\r\n" arrives as "abcd", "efgh" and then the bare CR LF as an empty
    // piece; the line end is set only once that third piece shows it.
    ASSERT_NE(nullptr, g.ReadLine(buffer, sizeof(buffer)));
    EXPECT_STREQ("abcd", buffer);
    EXPECT_EQ(nullptr, g.GetLineEnd());
    ASSERT_NE(nullptr, g.ReadLine(buffer, sizeof(buffer)));
    EXPECT_STREQ("efgh", buffer);
    // "efgh" ended the buffer right before the CR LF.
    EXPECT_EQ(nullptr, g.GetLineEnd());
    ASSERT_NE(nullptr, g.ReadLine(buffer, sizeof(buffer)));
    EXPECT_STREQ("", buffer);
    EXPECT_STREQ("\r\n", g.GetLineEnd());
    g.Close();

    // CR and LF split across two pieces still count as CR LF.
    WriteBytes(path, "abc\r\n");
    CMyFile h(path.c_str());
    h.SetLineEnd(nullptr);
    ASSERT_EQ(1, h.Open("rb"));
    // "abc\r" fills the buffer and the LF waits for the next read; the CR stays in this piece,
    // while the line end is already CR LF.
    ASSERT_NE(nullptr, h.ReadLine(buffer, 5));
    EXPECT_STREQ("abc\r", buffer);
    EXPECT_STREQ("\r\n", h.GetLineEnd());
    h.Close();
}

TEST_F(FileTest, WriteLineWritesCrLfInEveryMode)
{
    // Text, binary, update and append modes; the file is unlinked first so "a" also starts empty
    // and every round expects the same bytes.
    const char* modes[] = {"w", "wb", "wt", "w+", "a"};
    for (const char* m : modes) {
        std::string path = JoinPath(dir, "w.txt");
        _unlink(path.c_str());
        CMyFile f(path.c_str());
        ASSERT_EQ(1, f.Open(m)) << m;
        EXPECT_STREQ(m, (const char*)f.GetOpenMode());
        EXPECT_EQ(1, f.WriteLine("x"));
        // WriteLine returns the length of the text alone: "a\nb c" gives 5 and "" gives 0; the
        // inner LF is written unchanged and CR LF is added only at the end.
        EXPECT_EQ(5, f.WriteLine("a\nb c"));
        EXPECT_EQ(0, f.WriteLine(""));
        EXPECT_EQ(1, f.Close());
        EXPECT_EQ(nullptr, f.GetStream());
        EXPECT_EQ(std::string("x\r\na\nb c\r\n\r\n"), ReadBytes(path)) << m;
    }
    // Reading back what was written.
    CMyFile f(JoinPath(dir, "w.txt").c_str());
    ASSERT_EQ(1, f.Open("r"));
    // The inner LF splits "a\nb c" when read back, so three WriteLine calls give four lines.
    EXPECT_EQ((std::vector<std::string>{"x", "a", "b c", ""}), ReadAll(f, 64));
    f.Close();
}

TEST_F(FileTest, FailuresAreResultsWithTheErrorKept)
{
    std::string missing = JoinPath(dir, "missing.txt");
    CMyFile f(missing.c_str());
    // Open of a missing file returns 0 with ENOENT and no stream; without a stream WriteLine gives
    // -1, ReadLine nullptr and Close 1.
    EXPECT_EQ(0, f.Open("r"));
    EXPECT_EQ(ENOENT, f.GetFileError());
    EXPECT_EQ(nullptr, f.GetStream());
    EXPECT_EQ(-1, f.WriteLine("x"));  // no stream
    char buffer[8];
    EXPECT_EQ(nullptr, f.ReadLine(buffer, sizeof(buffer)));
    EXPECT_EQ(1, f.Close());          // nothing to close
    EXPECT_EQ(0, f.Exists());
    EXPECT_EQ(0, f.Delete());
    EXPECT_EQ(ENOENT, f.GetFileError());

    CMyFile g(JoinPath(JoinPath(dir, "no-folder"), "x.txt").c_str());
    // Create in a folder that does not exist fails with ENOENT, and Open for writing fails there
    // too.
    EXPECT_EQ(0, g.Create());
    EXPECT_EQ(ENOENT, g.GetFileError());
    EXPECT_EQ(0, g.Open("wb"));
}

TEST_F(FileTest, CloseFailureIsAResultNotAnError)
{
    // A device that takes no data: the buffered write fails at the close.
    if (_access("/dev/full", 2) != 0) GTEST_SKIP() << "no /dev/full on this platform";
    CMyFile f("/dev/full");
    if (!f.Open("w")) GTEST_SKIP() << "cannot open /dev/full";
    // The text only reaches the stream buffer, so WriteLine reports 4; the device refuses it when
    // Close flushes.
    EXPECT_EQ(4, f.WriteLine("data"));  // buffered
    int result = -1;
    // Close reports the failed flush as 0 with ENOSPC kept and still drops the stream, so the
    // second Close finds nothing and returns 1.
    EXPECT_NO_THROW(result = f.Close());
    EXPECT_EQ(0, result);
    EXPECT_EQ(ENOSPC, f.GetFileError());
    EXPECT_EQ(nullptr, f.GetStream());
    EXPECT_EQ(1, f.Close());
}

TEST_F(FileTest, CreateExistsDelete)
{
    std::string path = JoinPath(dir, "c.txt");
    WriteBytes(path, "old content");
    CMyFile f(path.c_str());
    EXPECT_EQ(1, f.Exists());
    // Create on an existing file returns 1 and replaces its content with a single space.
    EXPECT_EQ(1, f.Create());
    EXPECT_EQ(" ", ReadBytes(path));
    EXPECT_EQ(1, f.Delete());
    EXPECT_EQ(0, f.Exists());
    EXPECT_FALSE(PathExists(path));
}

TEST_F(FileTest, MakeUniqueNameSkipsExistingNamesAndReservesTheFree)
{
    int tid = (int)GetCurrentThreadId();
    // Names are folder, separator, prefix, thread id, a dash, a counter from 1 and the extension,
    // e.g. thread 77 gives orig77-1.gz.
    std::string first = JoinPath(dir, "orig" + std::to_string(tid) + "-1.gz");
    std::string second = JoinPath(dir, "orig" + std::to_string(tid) + "-2.gz");

    CMyFile f;
    // MakeUniqueName returns the first free name, makes it the object's path and reserves it with
    // one space, so the next object finds -1 taken and gets -2.
    EXPECT_EQ(first, f.MakeUniqueName(dir.c_str(), "orig", ".gz"));
    EXPECT_EQ(first, std::string(f.GetPath()));
    EXPECT_EQ(" ", ReadBytes(first));
    // The folder given with a separator at its end gets no second one.
    CMyFile g;
    std::string withSeparator = dir + PathSeparator();
    EXPECT_EQ(second, g.MakeUniqueName(withSeparator.c_str(), "orig", ".gz"));
    EXPECT_EQ(" ", ReadBytes(second));
    EXPECT_EQ(dir + PathSeparator(), std::string(g.GetDirectory()));
}

TEST_F(FileTest, MakeUniqueNameStartsFromTheExecutablesFolder)
{
    // A relative folder is taken below the folder of the executable.
    std::string module = GetModulePath();
    // The executable's folder with its trailing separator; find_last_of accepts either separator
    // kind.
    std::string folder = module.substr(0, module.find_last_of("\\/") + 1);
    std::string rel = "cmyfile_unique_rel";
    std::string abs = folder + rel;
    std::filesystem::create_directories(abs);
    int tid = (int)GetCurrentThreadId();
    std::string expected = folder + rel + PathSeparator() + "new" + std::to_string(tid) + "-1.txt";
    // Removing the expected file first keeps counter 1 free.
    _unlink(expected.c_str());

    CMyFile f;
    EXPECT_EQ(expected, f.MakeUniqueName(rel.c_str(), "new", ".txt"));
    EXPECT_TRUE(PathExists(expected));
    EXPECT_EQ(1, f.Delete());
    std::filesystem::remove_all(abs);
}

TEST_F(FileTest, MakeTempNameUsesTheTemporaryFolder)
{
    char temp[MAX_PATH];
    // The temporary folder comes with its trailing separator, and MakeTempName puts the number and
    // extension right after it.
    DWORD n = GetTempPathA(MAX_PATH - 1, temp);
    ASSERT_GT(n, 0u);
    std::string folder(temp, n);

    CMyFile f;
    // The file is named by the number plus the extension, created with one space and made the path
    // Delete removes.
    std::string name = f.MakeTempName(".velmo-test", 424242);
    EXPECT_EQ(folder + "424242.velmo-test", name);
    EXPECT_EQ(" ", ReadBytes(name));
    EXPECT_EQ(1, f.Delete());

    CMyFile g;
    // A number of 0 takes the current thread id instead.
    name = g.MakeTempName(".velmo-test", 0);
    EXPECT_EQ(folder + std::to_string((int)GetCurrentThreadId()) + ".velmo-test", name);
    EXPECT_EQ(1, g.Delete());
}

TEST(CMyFileMode, PermissionTextsAndOctalDigits)
{
    // Expected digits are decimal numbers read like octal: each triple sets 4, 2 and 1 for r, w
    // and x in any order, other letters add nothing, a leading d adds 40000, and fewer than nine
    // permission characters give 0 digits; so "rwsr-Sr-T" gives 644.
    struct Case {
        const char* text;
        unsigned mode;
    } cases[] = {
        {"rw-r--r--", 644},   {"rwxr-xr-x", 755},   {"drwxr-x---", 40750}, {"-rw-------", 600},
        {"xwrxwrxwr", 777},   {"rrr------", 400},   {"rwx--", 0},          {"d----", 40000},
        {"", 0},              {"rwsr-Sr-T", 644},
    };
    for (const Case& c : cases) {
        CMyFile f;
        f.SetModeString(c.text);
        EXPECT_EQ(c.mode, f.GetMode()) << c.text;
    }

    struct Octal {
        // SetMode takes raw status bits and GetModeOctal gives their permission digits: 0x81A4 is
        // octal 100644, giving 644, and 0x89ED is octal 104755, keeping the fourth digit as 4755.
        unsigned bits;
        int octal;
    } octals[] = {{0x81A4, 644}, {0x81B6, 666}, {0x89ED, 4755}, {0x41ED, 755}, {0x8124, 444}};
    for (const Octal& o : octals) {
        CMyFile f;
        f.SetMode(o.bits);
        EXPECT_EQ(o.octal, f.GetModeOctal());
    }

    CMyFile d;
    d.SetMode(16);
    EXPECT_EQ(1, d.IsDirectory());
    d.SetMode(0x20);
    EXPECT_EQ(0, d.IsDirectory());
}

TEST_F(FileTest, GetModeReadsTheFileStatus)
{
    std::string path = JoinPath(dir, "m.txt");
    WriteBytes(path, "12345");
    CMyFile f(path.c_str());
    // Without a stored mode GetMode reads the file status from the path; a freshly written file is
    // regular and writable.
    unsigned m = f.GetMode();
    EXPECT_EQ((unsigned)_S_IFREG, m & (unsigned)_S_IFMT);
    EXPECT_NE(0u, m & (unsigned)_S_IWRITE);
    // The same through the open stream.
    CMyFile g(path.c_str());
    ASSERT_EQ(1, g.Open("rb"));
    EXPECT_EQ(m, g.GetMode());
    g.Close();
    // Kept once known.
    f.SetMode(0x1234);
    EXPECT_EQ(0x1234u, f.GetMode());

    CMyFile missing(JoinPath(dir, "none").c_str());
    // A path without a file gives 0 rather than a failure.
    EXPECT_EQ(0u, missing.GetMode());
}

TEST_F(FileTest, ChangeModeAppliesOctalPermissions)
{
    std::string path = JoinPath(dir, "p.txt");
    WriteBytes(path, "x");
    CMyFile f(path.c_str());

    // ChangeMode reads the decimal digits as octal and returns the mode set: 444 becomes 0444 and
    // the file loses write permission.
    EXPECT_EQ(0444u, f.ChangeMode(444));
    EXPECT_EQ(444, f.GetModeOctal());
    EXPECT_EQ(0u, CMyFile(path.c_str()).GetMode() & (unsigned)_S_IWRITE);

    EXPECT_EQ(0644u, f.ChangeMode(40644));  // the directory marker is dropped
    EXPECT_NE(0u, CMyFile(path.c_str()).GetMode() & (unsigned)_S_IWRITE);

    // Not an octal number: refused, the mode stays.
    EXPECT_EQ(0644u, f.ChangeMode(888));
    EXPECT_EQ(EINVAL, f.GetFileError());
    // A negative value is refused the same way and the unchanged 0644 comes back.
    EXPECT_EQ(0644u, f.ChangeMode(-1));

    CMyFile missing(JoinPath(dir, "none").c_str());
    // On a missing file the result is 0 with ENOENT kept.
    EXPECT_EQ(0u, missing.ChangeMode(644));
    EXPECT_EQ(ENOENT, missing.GetFileError());

    // The static form takes a path directly and gives the same octal result, or 0 for a missing
    // file.
    EXPECT_EQ(0600u, CMyFile::ChangeFileMode(path.c_str(), 600));
    EXPECT_EQ(0u, CMyFile::ChangeFileMode(JoinPath(dir, "none").c_str(), 600));
}

TEST(CMyFileTime, ListingDatesSetMidnightOrZero)
{
    CMyFile f;
    // 2004 is a leap year, so February 29 is taken and set to its local midnight.
    f.SetTime(2004, 2, 29);
    EXPECT_STREQ("2004-02-29 00:00:00", (const char*)f.GetTime().FormatIsoDateTime());
    f.SetTime(2004, 13, 1);  // not a date: no failed precondition
    EXPECT_EQ(0, (long long)f.GetTime().GetTime());
    f.SetTime(CMyTime((time_t)86400));
    EXPECT_EQ(86400, (long long)f.GetTime().GetTime());
    // Owner, group and size come back exactly as set.
    f.SetOwner("root");
    f.SetGroup("wheel");
    f.SetSize(42);
    EXPECT_STREQ("root", (const char*)f.GetOwner());
    EXPECT_STREQ("wheel", (const char*)f.GetGroup());
    EXPECT_EQ(42, f.GetSize());
}

// A symbolic link planted at a name that is about to be reserved must not
// be followed: the file it leads to keeps its bytes and the next name is
// taken. (Where no link can be made, a plain file stands in for it.)
TEST_F(FileTest, ReservedNamesAreCreatedExclusivelyNeverThroughAPlantedLink)
{
    const std::string victim = JoinPath(dir, "victim.txt");
    WriteBytes(victim, "keep me");
    // Falling back to a plain file still checks that a taken name is skipped.
    auto plant = [&](const std::string& at) {
        std::error_code ec;
        std::filesystem::create_symlink(victim, at, ec);
        if (ec) WriteBytes(at, "keep me too");
    };
    const std::string tid = std::to_string((int)GetCurrentThreadId());

    // A link leading nowhere yet: following it would create its file.
    const std::string nowhere = JoinPath(dir, "nowhere.txt");
    std::error_code ec;
    // A dangling link at counter 1: MakeUniqueName must count it as taken and must not create
    // nowhere.txt by opening through it.
    std::filesystem::create_symlink(nowhere, JoinPath(dir, "orig" + tid + "-1.gz"), ec);
    if (ec) WriteBytes(JoinPath(dir, "orig" + tid + "-1.gz"), "stands in");
    CMyFile unique;
    EXPECT_EQ(JoinPath(dir, "orig" + tid + "-2.gz"), unique.MakeUniqueName(dir.c_str(), "orig", ".gz"));
    EXPECT_EQ(" ", ReadBytes((const char*)unique.GetPath()));
    EXPECT_FALSE(PathExists(nowhere));

    char temp[MAX_PATH];
    DWORD n = GetTempPathA(MAX_PATH - 1, temp);
    ASSERT_GT(n, 0u);
    const std::string folder(temp, n);
    // The first temporary name for 424243 has no counter and the second adds -2 before the
    // extension; both are removed so the run starts clear.
    const std::string planted = folder + "424243.velmo-test";
    _unlink(planted.c_str());
    _unlink((folder + "424243-2.velmo-test").c_str());
    plant(planted);
    CMyFile tempFile;
    EXPECT_EQ(folder + "424243-2.velmo-test", std::string(tempFile.MakeTempName(".velmo-test", 424243)));
    EXPECT_EQ(" ", ReadBytes((const char*)tempFile.GetPath()));
    // The target still reads "keep me", so reserving the name did not write through the planted
    // link.
    EXPECT_EQ("keep me", ReadBytes(victim));
    EXPECT_EQ(1, tempFile.Delete());
    _unlink(planted.c_str());

    // A folder that does not exist ends the search with the first name.
    CMyFile missing;
    const std::string none = JoinPath(dir, "none");
    // In a missing folder the first name comes back and ENOENT from the failed creation is kept.
    EXPECT_EQ(JoinPath(none, "orig" + tid + "-1.gz"), missing.MakeUniqueName(none.c_str(), "orig", ".gz"));
    EXPECT_EQ(ENOENT, missing.GetFileError());
}
