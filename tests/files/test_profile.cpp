/*
 * Exercises CProfile, a reader and in-place editor of sectioned key=value text files, against
 * files written byte for byte into a scratch folder per test. The ProfileFile fixture names that
 * folder after the running test and points path at velmo.ini inside it. Each test writes the file,
 * builds a CProfile on it, then checks lookups, return codes and the exact bytes on disk. SetValue
 * hands a complete temporary file to the virtual CommitFile, which FailingCommit overrides to
 * record the temporary path and to fail or throw. Path tests cover ChangeExtension and the default
 * file beside the executable.
 */
#include "profile.h"

#include "bytes.h"
#include "general.h"
#include "paths.h"
#include "platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {
using testpaths::WriteBytes;
using testpaths::ReadBytes;
using testpaths::PathExists;

// Names come in directory order, which is unspecified, so callers compare one-entry lists or sort
// first; used to show that no temporary file was left.
std::vector<std::string> FolderEntries(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

// One profile file in a fresh scratch folder.
class ProfileFile : public ::testing::Test {
protected:
    // Keyed by the test name, so one test's leftovers do not show up in another's folder listing.
    void SetUp() override
    {
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        folder = testpaths::ScratchDir(std::string("profile_") + info->name());
        path = folder + PathSeparator() + "velmo.ini";
    }

    // Writes text, sets key in section through a fresh profile and returns
    // SetValue's result.
    int Edit(const std::string& text, const char* key, const char* section, const char* value)
    {
        WriteBytes(path, text);
        CProfile profile(path.c_str());
        return profile.SetValue(key, section, value);
    }

    std::string folder;
    std::string path;
};

// A profile whose final step (the replace of the old file by the new one)
// fails or is cut short.
class FailingCommit : public CProfile {
public:
    // FAIL reports a failed commit with errno set to reason. CRASH throws before anything is
    // replaced, as if the process died once the temporary file was complete.
    enum Kind { FAIL, CRASH };
    FailingCommit(const char* file, Kind how, int error = EIO) : CProfile(file), kind(how), reason(error) {}

protected:
    // The target name is ignored. Returning 0 with errno set signals a failed replace: the tests
    // show EIO keeps the old file, while EACCES and EPERM make the profile write the target in
    // place. The throw passes out of SetValue.
    int CommitFile(const char* tempPath, const char*) override
    {
        tempSeen = tempPath;
        if (kind == CRASH) throw std::runtime_error("power cut");
        errno = reason;
        return 0;
    }

public:
    Kind kind;
    int reason;
    std::string tempSeen;
};

}  // namespace

TEST_F(ProfileFile, LookupsFollowTheReadingRules)
{
    WriteBytes(path,
               "LASTIP=before any section\r\n"
               "; comment\r\n"
               "[HostList]\r\n"
               "host1=home\r\n"
               "[home]\r\n"
               "LASTIP=1.2.3.4\r\n"
               "lastip=9.9.9.9\r\n"
               "  KEY = value  \r\n"
               "KEY = value  \r\n"
               "TAB=a\tb\r\n"
               "ESC=one\\ntwo\\rthree\r\n"
               " IN=comment\r\n"
               "#IN=comment\r\n"
               "NOEQUALS\r\n"
               "=empty key\r\n"
               "EMPTY=\r\n"
               "JOIN=ab\\\r\n"
               "cd\\\r\n"
               "[ef\r\n"
               "[ A ]\r\n"
               "X=spaced\r\n"
               "[B] ; note\r\n"
               "X=commented header\r\n"
               "[HOME]\r\n"
               "MORE=continued section\n"
               "LF=only\n"
               "[Z]\r\n"
               "PENDING=at end\\");
    CProfile profile(path.c_str());
    struct Case {
        const char* section;
        const char* key;
        const char* expected;
    };
    // Sections and keys match ignoring case, and the first duplicate wins. Blanks around keys and
    // values are dropped, a tab inside a value reads as a blank, and \n and \r escapes are
    // decoded. A line starting with a blank or '#' gives no key IN, a line without '=' has no
    // value, and a leading '=' sets the empty key. A trailing backslash joins the next line, so
    // "[ef" ends up in JOIN rather than being read as a header, and one on the last line leaves
    // PENDING empty. Header names keep their blanks, and "[B] ; note" names "B] ; note".
    const Case cases[] = {
        {"HOSTLIST", "HOST1", "home"},
        {"hostlist", "Host1", "home"},
        {"Home", "lastip", "1.2.3.4"},  // the second LASTIP is never read
        {"home", "KEY", "value"},
        {"home", "TAB", "a b"},
        {"home", "ESC", "one\ntwo\rthree"},
        {"home", "IN", ""},
        {"home", "NOEQUALS", ""},
        {"home", "", "empty key"},
        {"home", "JOIN", "abcd[ef"},
        {" A ", "X", "spaced"},
        {"A", "X", ""},
        {"B] ; note", "X", "commented header"},
        {"B", "X", ""},
        {"home", "MORE", "continued section"},
        {"home", "LF", "only"},
        {"Z", "PENDING", ""},
        {"missing", "LASTIP", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, Str(profile.GetValue(c.key, c.section))) << c.section << "/" << c.key;
    }
    // HasSection ignores case; B exists only under the longer name.
    EXPECT_NE(nullptr, profile.HasSection("z"));
    EXPECT_EQ(nullptr, profile.HasSection("B"));
    // An empty value counts as absent, so EMPTY gets the default just like a key that does not
    // exist.
    EXPECT_EQ("dflt", Str(profile.GetValue("EMPTY", "home", "dflt")));
    EXPECT_EQ("dflt", Str(profile.GetValue("NONE", "home", "dflt")));
    EXPECT_EQ("home", Str(profile.GetValue(CMyStr("host1"), CMyStr("hostlist"), "dflt")));

    // A null section is refused with 0; a known one becomes the current section for the
    // one-argument GetValue below.
    EXPECT_EQ(0, profile.SetSection(nullptr));
    EXPECT_EQ(1, profile.SetSection("HOME"));
    EXPECT_EQ("1.2.3.4", Str(profile.GetValue("LASTIP")));

    CArray names;
    names.Add("old");
    // The array is emptied first, so "old" is gone. It gets one name per section, with the two
    // home blocks merged, sorted ignoring case: " A " sorts first on its blank, then "B] ; note",
    // home, HostList, Z. Join separates them with ", ".
    EXPECT_EQ(5, profile.GetSectionNames(names));
    CMyStr joined = names.Join();
    EXPECT_STREQ(" A , B] ; note, home, HostList, Z", joined);
}

TEST_F(ProfileFile, RawKeepsEscapesAndContinuationBackslashes)
{
    WriteBytes(path, "[A]\r\nESC=one\\ntwo\ttab\r\nJOIN=ab\\\r\ncd\r\n");
    // Second argument 1 reads raw: escapes and tabs stay as written, and the continuation
    // backslash stays in the value while the next line is still joined.
    CProfile raw(path.c_str(), 1);
    EXPECT_EQ("one\\ntwo\ttab", Str(raw.GetValue("ESC", "A")));
    EXPECT_EQ("ab\\cd", Str(raw.GetValue("JOIN", "A")));
}

TEST_F(ProfileFile, LongLinesAreReadInPiecesAndJoinedLinesAreBounded)
{
    // "A=" plus 4093 x is 4095 characters, the most one read takes, so what follows starts a line
    // of its own and gives key B.
    std::string longLine = "A=" + std::string(4093, 'x') + "B=second piece";
    std::string joined = "J=" + std::string(3000, 'y') + "\\\r\n" + std::string(3000, 'z');
    WriteBytes(path, "[S]\r\n" + longLine + "\r\n" + joined + "\r\nAFTER=1\r\n");
    CProfile profile(path.c_str());
    EXPECT_EQ(std::string(4093, 'x'), Str(profile.GetValue("A", "S")));
    EXPECT_EQ("second piece", Str(profile.GetValue("B", "S")));
    // Joined lines are bounded the same way: J= plus 3000 y leaves room for 1093 z, 4095
    // characters in all, and the cut-off rest does not hide AFTER.
    EXPECT_EQ(std::string(3000, 'y') + std::string(1093, 'z'), Str(profile.GetValue("J", "S")));
    EXPECT_EQ("1", Str(profile.GetValue("AFTER", "S")));
}

TEST_F(ProfileFile, MissingFileIsEmptyAndSetValueCreatesIt)
{
    CProfile profile(path.c_str());
    EXPECT_EQ("", Str(profile.GetValue("LASTIP", "home")));
    EXPECT_EQ("d", Str(profile.GetValue("LASTIP", "home", "d")));
    EXPECT_EQ(1, profile.SetValue("LASTIP", "home", "1.2.3.4"));
    // A missing file is created with the header, then the key, both ending in CR LF.
    EXPECT_EQ("[home]\r\nLASTIP=1.2.3.4\r\n", ReadBytes(path));
    EXPECT_EQ("1.2.3.4", Str(profile.GetValue("lastip", "HOME")));
}

TEST_F(ProfileFile, SetValueEditsInPlace)
{
    struct Case {
        const char* what;
        std::string before;
        const char* key;
        const char* section;
        const char* value;
        std::string after;
    };
    const std::string crlf =
        "; Velmo profile\r\n"
        "[HOSTLIST]\r\n"
        "HOST1=home\r\n"
        "\r\n"
        "[home]\r\n"
        "# account\r\n"
        "update=http://u:p@example/update?ip=-NEWIP-\r\n"
        "LASTIP=1.2.3.4\r\n"
        "DEBUG=0\r\n";
    // Only the text after '=' is replaced: blanks before the value stay, trailing blanks go, and
    // the file's own line ends are kept. The first real key of the section is edited, in whichever
    // block it sits. Comment lines, keys outside the section and "V=[home]" do not count. A new
    // key goes right below the section's header. A new section goes at the end after a blank line,
    // or after just a line end when the last line had none. An unchanged value leaves the file
    // alone.
    const Case cases[] = {
        {"replace in a CR LF file", crlf, "LASTIP", "home", "5.6.7.8",
         "; Velmo profile\r\n[HOSTLIST]\r\nHOST1=home\r\n\r\n[home]\r\n# account\r\n"
         "update=http://u:p@example/update?ip=-NEWIP-\r\nLASTIP=5.6.7.8\r\nDEBUG=0\r\n"},
        {"replace in a LF file", "[home]\nLASTIP=1.2.3.4\nDEBUG=0\n", "LASTIP", "home", "5.6.7.8",
         "[home]\nLASTIP=5.6.7.8\nDEBUG=0\n"},
        {"any case, blanks around '=' kept", "[Home]\r\nlastip =  1.2.3.4  \r\nX=1\r\n", "LASTIP",
         "HOME", "5.6.7.8", "[Home]\r\nlastip =  5.6.7.8\r\nX=1\r\n"},
        {"last line without line end", "[home]\r\nLASTIP=1.2.3.4", "LASTIP", "home", "5.6.7.8",
         "[home]\r\nLASTIP=5.6.7.8"},
        {"first of duplicates, later block of the section",
         "LASTIP=outside\r\n[home]\r\nX=1\r\n#LASTIP=c\r\n LASTIP=c\r\n[other]\r\nV=[home]\r\n"
         "[HOME]\r\nLASTIP=1\r\nLASTIP=2\r\n",
         "LASTIP", "home", "3",
         "LASTIP=outside\r\n[home]\r\nX=1\r\n#LASTIP=c\r\n LASTIP=c\r\n[other]\r\nV=[home]\r\n"
         "[HOME]\r\nLASTIP=3\r\nLASTIP=2\r\n"},
        {"continued lines replaced together", "[A]\r\nK=a\\\r\nb\\\r\nc\r\nN=1\r\n", "K", "A", "new",
         "[A]\r\nK=new\r\nN=1\r\n"},
        {"new key below the header", crlf, "PORT", "home", "8080",
         "; Velmo profile\r\n[HOSTLIST]\r\nHOST1=home\r\n\r\n[home]\r\nPORT=8080\r\n# account\r\n"
         "update=http://u:p@example/update?ip=-NEWIP-\r\nLASTIP=1.2.3.4\r\nDEBUG=0\r\n"},
        {"new key below a LF header", "[A]\nX=1\n", "K", "a", "v", "[A]\nK=v\nX=1\n"},
        {"new key below a header without line end", "[A]", "K", "A", "v", "[A]\r\nK=v\r\n"},
        {"new section at the end", crlf, "LASTIP", "office", "5.6.7.8",
         crlf + "\r\n[office]\r\nLASTIP=5.6.7.8\r\n"},
        {"new section after a last line without line end", "[A]\r\nX=1", "K", "B", "v",
         "[A]\r\nX=1\r\n[B]\r\nK=v\r\n"},
        {"new section in a LF file", "[A]\nX=1\n", "K", "[B]", "v", "[A]\nX=1\n\n[B]\nK=v\n"},
        {"header with a comment is another section", "[A] ; main\r\nK=1\r\n", "K", "A", "2",
         "[A] ; main\r\nK=1\r\n\r\n[A]\r\nK=2\r\n"},
        {"a value with a line break is written as it is", "[A]\r\nK=1\r\n", "K", "A", "x\r\ny",
         "[A]\r\nK=x\r\ny\r\n"},
        {"the same value leaves the file alone", "[A]\r\nK = 1 \r\n", "K", "A", "1",
         "[A]\r\nK = 1 \r\n"},
    };
    for (const Case& c : cases) {
        // Edit rewrites the before text and builds a fresh profile, so each case starts from its
        // own file.
        EXPECT_EQ(1, Edit(c.before, c.key, c.section, c.value)) << c.what;
        EXPECT_EQ(c.after, ReadBytes(path)) << c.what;
        // Read back, the value is what was set (up to a line break in it).
        std::string value = c.value;
        // A value is read back only up to its first line break, since the rest lies on a line of
        // its own.
        value = value.substr(0, value.find_first_of("\r\n"));
        std::string section = c.section;
        // A section given as "[B]" is written as header [B], so it reads back as B.
        if (section[0] == '[') section = section.substr(1, section.size() - 2);
        EXPECT_EQ(value, Str(CProfile(path.c_str()).GetValue(c.key, section.c_str()))) << c.what;
    }
    // Every successful commit removed its temporary file.
    EXPECT_EQ(std::vector<std::string>{"velmo.ini"}, FolderEntries(folder));
}

TEST_F(ProfileFile, UnsoundEditsLeaveTheFileByteIdentical)
{
    struct Case {
        const char* what;
        std::string before;
        const char* key;
        const char* section;
        const char* value;
    };
    // Each case would make the file read back differently from what was set. A line break could
    // add a header or key, a trailing backslash could join the next line, or a key could read as a
    // comment or split at its own '='. A header could break over two lines, a key line could be
    // longer than one read, or a dangling continuation could swallow a new section.
    const Case cases[] = {
        {"value that would add a section", "[A]\r\nK=1\r\nL=2\r\n", "K", "A", "1\r\n[X]\r\nY=2"},
        {"value that would add a key", "[A]\r\nK=1\r\n", "K", "A", "1\nY=2"},
        {"value whose backslash would swallow the next line", "[A]\r\nK=1\r\nL=2\r\n", "K", "A",
         "C:\\"},
        {"key that reads as a comment", "[A]\r\nK=1\r\n", "#K", "A", "v"},
        {"key with '='", "[A]\r\nK=1\r\n", "a=b", "A", "v"},
        {"section name with a line break", "[A]\r\nK=1\r\n", "K", "B\r\nC", "v"},
        {"key line cut by the length limit", "[A]\r\nK=" + std::string(5000, 'x') + "\r\n", "K",
         "A", "v"},
        {"new section after a dangling continuation", "[A]\r\nX=1\\", "K", "B", "v"},
    };
    for (const Case& c : cases) {
        WriteBytes(path, c.before);
        CProfile profile(path.c_str());
        // Refused edits return 0 and do not touch the bytes.
        EXPECT_EQ(0, profile.SetValue(c.key, c.section, c.value)) << c.what;
        EXPECT_EQ(c.before, ReadBytes(path)) << c.what;
        // Memory keeps the new value.
        EXPECT_EQ(c.value, Str(profile.GetValue(c.key, c.section))) << c.what;
    }
    EXPECT_EQ(std::vector<std::string>{"velmo.ini"}, FolderEntries(folder));
}

TEST_F(ProfileFile, LoadStatusTellsWhyTheFileWasNotRead)
{
    const std::string head = "[A]\r\nK=1\r\n";
    const std::string dir = folder + PathSeparator() + "folder.ini";
    std::filesystem::create_directory(dir);
    const struct {
        std::string text;  // "-" for no file
        const char* file;
        int status;
        const char* message;
        const char* value;
    } cases[] = {
        {head, "velmo.ini", CProfile::LOAD_READ, "", "1"},
        {head + std::string(4 * 1024 * 1024 - head.size(), '#'), "velmo.ini", CProfile::LOAD_READ, "", "1"},
        {head + std::string(4 * 1024 * 1024 - head.size() + 1, '#'), "velmo.ini", CProfile::LOAD_TOO_LARGE,
         "larger than 4 MiB", ""},
        {"-", "missing.ini", CProfile::LOAD_MISSING, "not found", ""},
        {"-", "folder.ini", CProfile::LOAD_UNREADABLE, "cannot be read", ""},
    };
    // The limit is 4 MiB, 4194304 bytes: the 10-byte head padded with '#' to exactly that is read,
    // and one byte more is refused. A missing file and a folder each get their own status and
    // message, and an unread file yields no values.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file + std::string(" ") + std::to_string(c.text.size()));
        const std::string file = folder + PathSeparator() + c.file;
        if (c.text != "-") WriteBytes(file, c.text);
        CProfile profile(file.c_str());
        EXPECT_EQ(c.status, profile.GetLoadStatus());
        EXPECT_STREQ(c.message, profile.GetLoadMessage());
        EXPECT_EQ(c.value, Str(profile.GetValue("K", "A")));
    }
}

TEST_F(ProfileFile, AnUnreadableProfileIsNeverOverwritten)
{
    // Larger than any profile: not read, so never rewritten from nothing.
    std::string big = "[A]\r\nK=1\r\n" + std::string(5 * 1024 * 1024, '#');
    WriteBytes(path, big);
    CProfile profile(path.c_str());
    EXPECT_EQ("", Str(profile.GetValue("K", "A")));
    // Neither an edit nor a full Save writes over a file that was not read; both report 0.
    EXPECT_EQ(0, profile.SetValue("K", "A", "2"));
    EXPECT_EQ(0, profile.Save());
    EXPECT_TRUE(ReadBytes(path) == big);

    // A folder where the profile should be.
    std::string dir = folder + PathSeparator() + "velmo.cnf";
    std::filesystem::create_directory(dir);
    // A folder at the profile's path is neither replaced nor written into.
    CProfile onFolder(dir.c_str());
    EXPECT_EQ(0, onFolder.SetValue("K", "A", "2"));
    EXPECT_TRUE(std::filesystem::is_directory(dir));
    EXPECT_TRUE(std::filesystem::is_empty(dir));
}

TEST_F(ProfileFile, AFailedReplaceKeepsTheOldFileARefusedOneWritesInPlace)
{
    // A replace that fails (an I/O error) leaves the old file; one that is
    // refused (the profile held open, an owner the new file cannot take)
    // writes the profile itself. No temporary file is left either way.
    const struct {
        int error;
        int result;
        const char* after;
    } cases[] = {
        {EIO, 0, "[home]\r\nLASTIP=1.2.3.4\r\n"},
        {EACCES, 1, "[home]\r\nLASTIP=5.6.7.8\r\n"},
        {EPERM, 1, "[home]\r\nLASTIP=5.6.7.8\r\n"},
    };
    // The file and the FailingCommit are rebuilt per errno; whatever the outcome, memory holds the
    // new value.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        WriteBytes(path, "[home]\r\nLASTIP=1.2.3.4\r\n");
        FailingCommit profile(path.c_str(), FailingCommit::FAIL, c.error);
        EXPECT_EQ(c.result, profile.SetValue("LASTIP", "home", "5.6.7.8"));
        EXPECT_EQ(c.after, ReadBytes(path));
        EXPECT_FALSE(profile.tempSeen.empty());
        EXPECT_EQ(std::vector<std::string>{"velmo.ini"}, FolderEntries(folder));
        EXPECT_EQ("5.6.7.8", Str(profile.GetValue("LASTIP", "home")));
    }
}

TEST_F(ProfileFile, AProfileHeldOpenByAnotherReaderIsWritten)
{
    // Windows refuses to replace a file that another program holds open
    // without sharing its deletion; the profile is then written in place.
    WriteBytes(path, "[home]\r\nLASTIP=1.2.3.4\r\n");
    FILE* reader = fopen(path.c_str(), "rb");
    ASSERT_NE(nullptr, reader);
    CProfile profile(path.c_str());
    EXPECT_EQ(1, profile.SetValue("LASTIP", "home", "10.20.30.40"));
    fclose(reader);
    EXPECT_EQ("[home]\r\nLASTIP=10.20.30.40\r\n", ReadBytes(path));
    EXPECT_EQ(std::vector<std::string>{"velmo.ini"}, FolderEntries(folder));
}

TEST_F(ProfileFile, HardAndDanglingLinksKeepTheirNames)
{
    // A file of two names: both show the new text.
    WriteBytes(path, "[A]\r\nK=1\r\n");
    const std::string other = folder + PathSeparator() + "other.ini";
    std::error_code ec;
    // Hard links may be unsupported here; the check then runs only the symbolic link part.
    std::filesystem::create_hard_link(path, other, ec);
    if (!ec) {
        CProfile profile(path.c_str());
        EXPECT_EQ(1, profile.SetValue("K", "A", "2"));
        EXPECT_EQ("[A]\r\nK=2\r\n", ReadBytes(path));
        EXPECT_EQ("[A]\r\nK=2\r\n", ReadBytes(other));
    }
    // A symbolic link to a file that does not exist yet: the link stays
    // and the file it leads to is created.
    const std::string real = folder + PathSeparator() + "real.ini";
    const std::string link = folder + PathSeparator() + "link.ini";
    // The relative target resolves inside the scratch folder, to real.ini.
    std::filesystem::create_symlink("real.ini", link, ec);
    if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
    CProfile profile(link.c_str());
    EXPECT_EQ(1, profile.SetValue("LASTIP", "home", "1.2.3.4"));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ("[home]\r\nLASTIP=1.2.3.4\r\n", ReadBytes(real));
}

TEST_F(ProfileFile, TemporaryNamesAreShortAndStaleOnesAreRemoved)
{
    // A profile whose name nears the limit of a name (255 characters, or
    // what is left of the path's limit on Windows) can be written.
    size_t room = 250;
    // On Windows the whole path is held to 259 characters. With a 40-character folder, 40 + 1 +
    // 250 is 291, so room becomes 218 and the name is 214 'p's plus ".ini".
    if (folder.size() + 1 + room > 259 && PathSeparator() == '\\') room = 259 - folder.size() - 1;
    const std::string longName = std::string(room - 4, 'p') + ".ini";
    const std::string longPath = folder + PathSeparator() + longName;
    WriteBytes(longPath, "[A]\r\nK=1\r\n");
    {
        FailingCommit cut(longPath.c_str(), FailingCommit::CRASH);
        EXPECT_THROW(cut.SetValue("K", "A", "2"), std::runtime_error);
        // Killed between the write and the replace: its new file is left.
        std::string bare = std::filesystem::path(cut.tempSeen).filename().string();
        // However long the profile's name, its temporary name stays within 32 characters and
        // starts with ".~".
        EXPECT_LE(bare.size(), 32u) << bare;
        EXPECT_EQ(".~", bare.substr(0, 2));
        EXPECT_EQ("[A]\r\nK=2\r\n", ReadBytes(cut.tempSeen));
    }
    // Leftovers of another profile and files of other names stay.
    WriteBytes(path, "[A]\r\nK=1\r\n");
    CProfile other(path.c_str());
    EXPECT_EQ(1, other.SetValue("K", "A", "3"));
    // The long profile, its leftover and velmo.ini: writing velmo.ini removed nothing else.
    EXPECT_EQ(3u, FolderEntries(folder).size());
    // The next write of the long profile removes its stale file.
    CProfile next(longPath.c_str());
    // Writing the long profile again clears its own leftover.
    EXPECT_EQ(1, next.SetValue("K", "A", "4"));
    EXPECT_EQ("[A]\r\nK=4\r\n", ReadBytes(longPath));
    std::vector<std::string> names = FolderEntries(folder);
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::string>{longName, "velmo.ini"}), names);
}

TEST_F(ProfileFile, AWriteCutShortBeforeTheReplaceKeepsTheOldFile)
{
    const std::string before = "[home]\r\nLASTIP=1.2.3.4\r\nDEBUG=1\r\n";
    WriteBytes(path, before);
    FailingCommit profile(path.c_str(), FailingCommit::CRASH);
    EXPECT_THROW(profile.SetValue("LASTIP", "home", "5.6.7.8"), std::runtime_error);
    // The old file is whole; the new text was complete on disk beside it,
    // in the same folder, before the replace would have happened.
    EXPECT_EQ(before, ReadBytes(path));
    ASSERT_TRUE(PathExists(profile.tempSeen));
    EXPECT_EQ("[home]\r\nLASTIP=5.6.7.8\r\nDEBUG=1\r\n", ReadBytes(profile.tempSeen));
    EXPECT_EQ(std::filesystem::path(path).parent_path(),
              std::filesystem::path(profile.tempSeen).parent_path());

    // The next write is not disturbed by the leftover.
    CProfile next(path.c_str());
    EXPECT_EQ(1, next.SetValue("LASTIP", "home", "9.9.9.9"));
    EXPECT_EQ("[home]\r\nLASTIP=9.9.9.9\r\nDEBUG=1\r\n", ReadBytes(path));
}

TEST_F(ProfileFile, PermissionBitsAreKept)
{
    WriteBytes(path, "[A]\r\nK=1\r\n");
    ASSERT_EQ(0, _chmod(path.c_str(), _S_IREAD | _S_IWRITE));
    struct _stat before;
    ASSERT_EQ(0, _stat(path.c_str(), &before));
    CProfile profile(path.c_str());
    EXPECT_EQ(1, profile.SetValue("K", "A", "2"));
    struct _stat after;
    ASSERT_EQ(0, _stat(path.c_str(), &after));
    // Only permission bits are compared; the file type bits of st_mode are masked off.
    EXPECT_EQ(before.st_mode & 07777, after.st_mode & 07777);
}

TEST_F(ProfileFile, AReadOnlyProfileIsLeftAlone)
{
    WriteBytes(path, "[A]\r\nK=2\r\n");
    CProfile profile(path.c_str());
    ASSERT_EQ(0, _chmod(path.c_str(), _S_IREAD));
    // Mode 2 asks for write access. The profile was read before the file became read-only, so only
    // its write is affected.
    if (_access(path.c_str(), 2) == 0) {
        // Privileged users may write anyway; then so does the profile.
        _chmod(path.c_str(), _S_IREAD | _S_IWRITE);
        GTEST_SKIP() << "a read-only file is writable for this user";
    }
    EXPECT_EQ(0, profile.SetValue("K", "A", "3"));
    EXPECT_EQ("[A]\r\nK=2\r\n", ReadBytes(path));
    _chmod(path.c_str(), _S_IREAD | _S_IWRITE);
}

TEST_F(ProfileFile, EditsGoIntoTheFileAsItIsNow)
{
    WriteBytes(path, "[A]\r\nK=1\r\n");
    CProfile profile(path.c_str());
    // Changed by someone else after the profile was read.
    WriteBytes(path, "[A]\r\nL=0\r\nK=1\r\n[B]\r\nZ=9\r\n");
    // SetValue reads the file again before editing, so L is found where it now stands. Y goes
    // below the [B] that memory never saw, ahead of Z.
    EXPECT_EQ(1, profile.SetValue("K", "A", "2"));
    EXPECT_EQ(1, profile.SetValue("L", "A", "5"));  // memory thought L was new
    EXPECT_EQ(1, profile.SetValue("Y", "B", "8"));  // and B
    EXPECT_EQ("[A]\r\nL=5\r\nK=2\r\n[B]\r\nY=8\r\nZ=9\r\n", ReadBytes(path));
}

TEST_F(ProfileFile, DeleteSectionSaveAndSetValues)
{
    WriteBytes(path,
               "; head\r\n[A]\r\nX=1\r\n[B]\r\nY=2\r\n[a]\r\nZ=3\r\n; tail of a\r\n[C]\r\nW=4");
    CProfile profile(path.c_str());
    // A section not in memory gives 0.
    EXPECT_EQ(0, profile.DeleteSection("nothing"));
    // Every block of the section, in any case, goes with the lines inside it, including "; tail of
    // a"; the comment before the first header stays.
    EXPECT_EQ(1, profile.DeleteSection("A"));
    EXPECT_EQ("; head\r\n[B]\r\nY=2\r\n[C]\r\nW=4", ReadBytes(path));
    EXPECT_EQ(nullptr, profile.HasSection("a"));

    CArray values;
    values.SetNameAt(values.Add("1"), "P");
    values.SetNameAt(values.Add(2), "Q");
    // Each named entry becomes a key. New keys go right below the header, so P, set first, ends up
    // under Q; the number 2 is written as "2".
    EXPECT_EQ(1, profile.SetValues("C", values));
    EXPECT_EQ("; head\r\n[B]\r\nY=2\r\n[C]\r\nQ=2\r\nP=1\r\nW=4", ReadBytes(path));

    // Save writes the whole file from memory and returns nonzero. Comments are gone, each section
    // ends with a one-blank line, and C's keys follow memory order, W before the new P and Q.
    EXPECT_NE(0, profile.Save());
    EXPECT_EQ("[B]\r\nY=2\r\n \r\n[C]\r\nW=4\r\nP=1\r\nQ=2\r\n \r\n", ReadBytes(path));
}

TEST(ProfilePath, ChangeExtension)
{
    struct Case {
        const char* path;
        const char* ext;
        const char* expected;
    };
    // Only the last name in the path has its extension replaced. Dots in folder names are ignored,
    // a name that is only a leading dot has no extension, and a trailing dot is replaced. A null
    // or empty path gives just the extension; a null extension strips it.
    const Case cases[] = {
        {"C:\\Tools\\velmo.exe", ".ini", "C:\\Tools\\velmo.ini"},
        {"C:\\v.1\\velmo.exe", ".log", "C:\\v.1\\velmo.log"},
        {"C:\\v.1\\velmo", ".ini", "C:\\v.1\\velmo.ini"},
        {"/opt/velmo/velmo", ".ini", "/opt/velmo/velmo.ini"},
        {"/opt/v.1/velmo", ".ini", "/opt/v.1/velmo.ini"},
        {"/opt/v.1/velmo.bin", ".cnf", "/opt/v.1/velmo.cnf"},
        {"velmo.exe", ".ini", "velmo.ini"},
        {"./velmo", ".ini", "./velmo.ini"},
        {"a.b.c", ".ini", "a.b.ini"},
        {"/x/.hidden", ".ini", "/x/.hidden.ini"},
        {"/x/name.", ".ini", "/x/name.ini"},
        {"", ".ini", ".ini"},
        {nullptr, ".ini", ".ini"},
        {"/x/velmo.exe", nullptr, "/x/velmo"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(c.expected, ChangeExtension(c.path, c.ext)) << (c.path ? c.path : "(null)");
    }
}

TEST(ProfilePath, BesideTheExecutableCnfBeforeIni)
{
    const char* module = InitProcess();
    ASSERT_NE(nullptr, module);
    // Both names are removed first, so files from an earlier run do not decide which one the
    // default profile picks.
    const std::string cnf = Str(ChangeExtension(module, ".cnf"));
    const std::string ini = Str(ChangeExtension(module, ".ini"));
    std::remove(cnf.c_str());
    std::remove(ini.c_str());

    {
        // With neither file present, the default profile names the .ini and creates it on the
        // first write.
        CProfile profile;
        EXPECT_EQ(ini, Str(profile.GetFileName()));
        EXPECT_EQ(1, profile.SetValue("K", "T", "created"));
    }
    EXPECT_EQ("[T]\r\nK=created\r\n", ReadBytes(ini));
    WriteBytes(cnf, "[T]\r\nK=from cnf\r\n");
    {
        CProfile profile;
        // Once a .cnf exists it is chosen over the .ini.
        EXPECT_EQ(cnf, Str(profile.GetFileName()));
        EXPECT_EQ("from cnf", Str(profile.GetValue("K", "T")));
    }
    std::remove(cnf.c_str());
    // With the .cnf gone, the default falls back to the .ini, which still holds the earlier value.
    EXPECT_EQ("created", Str(CProfile().GetValue("K", "T")));
    std::remove(ini.c_str());
}

// Arbitrary profile text: an edit either leaves the file byte-identical
// (result 0) or changes exactly the one value as the reader sees it.
TEST_F(ProfileFile, EditsOnArbitraryTextChangeOnlyTheirValue)
{
    // CR LF is listed twice, so it is drawn twice as often as any other single token.
    const char* tokens[] = {"[A]", "[a]", "[b] x", "[C", "[C]", "K=", "k2 = ", "L", "=", "\\",
                            "\r\n", "\r\n", "\n", "\r", " ", "#", ";", "v", "\t", "x"};
    const char* sections[] = {"A", "B", "C"};
    const char* keys[] = {"K", "K2", "L"};
    const char* values[] = {"new", "", "two words", "x\\y"};
    // A fixed seed for this linear congruential generator makes every run build the same 200
    // texts; next yields 15 bits of the state.
    uint32_t seed = 4711;
    auto next = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7FFF;
    };
    int changed = 0;
    for (int round = 0; round < 200; ++round) {
        std::string text;
        int count = (int)(next() % 40);
        // Between 0 and 39 tokens, so empty text is among the inputs.
        for (int i = 0; i < count; ++i) text += tokens[next() % (sizeof tokens / sizeof *tokens)];
        const char* section = sections[next() % 3];
        const char* key = keys[next() % 3];
        const char* value = values[next() % 4];
        WriteBytes(path, text);

        CProfile before(path.c_str());
        // The edit runs on its own profile; before keeps the values as read from the untouched
        // text.
        int result = CProfile(path.c_str()).SetValue(key, section, value);
        std::string after = ReadBytes(path);
        if (result == 0) {
            EXPECT_EQ(text, after) << round;
            continue;
        }
        ++changed;
        CProfile reread(path.c_str());
        for (const char* s : sections) {
            for (const char* k : keys) {
                // A pair is the target when its section and key have the same HashStringNoCase
                // value as the edit's, so case does not matter.
                bool target = HashStringNoCase(s) == HashStringNoCase(section) &&
                              HashStringNoCase(k) == HashStringNoCase(key);
                std::string expected = target ? value : Str(before.GetValue(k, s));
                EXPECT_EQ(expected, Str(reread.GetValue(k, s)))
                    << "round " << round << " " << s << "/" << k << " text: " << text;
            }
            // Other sections must neither appear nor vanish; only the target section may be
            // created.
            if (HashStringNoCase(s) != HashStringNoCase(section)) {
                EXPECT_EQ(before.HasSection(s) != nullptr, reread.HasSection(s) != nullptr);
            }
        }
    }
    // More than 150 of the 200 rounds must take the write path, so refusals alone cannot pass the
    // check.
    EXPECT_GT(changed, 150);
}
