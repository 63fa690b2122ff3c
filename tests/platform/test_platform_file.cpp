/*
 * Exercises the file calls of the platform layer: descriptor open, stat and chmod, the temporary
 * path, wildcard directory search, flush and atomic replace, exclusive creation of new files,
 * replacing rename, link counts and process checks. Each test writes into its own scratch folder
 * from testpaths, so no test sees another's files. FindAll wraps the _findfirst, _findnext,
 * _findclose sequence that callers must follow. A first result of -1 means there is no handle to
 * close.
 */
#include "platform.h"

#include "paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace {
using testpaths::JoinPath;
using testpaths::WriteBytes;
using testpaths::ReadBytes;

// Collects every name a search spec matches. If dirAttrib is given, it receives the attributes of
// the entry named sub, which lets the directory test check the subdirectory flag.
std::set<std::string> FindAll(const std::string& spec, unsigned* dirAttrib = nullptr)
{
    std::set<std::string> names;
    _finddata_t data;
    intptr_t h = _findfirst(spec.c_str(), &data);
    // -1 means nothing matched or the folder is missing. No handle exists then, so returning early
    // skips _findclose.
    if (h == -1) return names;
    do {
        names.insert(data.name);
        if (dirAttrib != nullptr && std::string(data.name) == "sub") *dirAttrib = data.attrib;
    } while (_findnext(h, &data) == 0);
    _findclose(h);
    return names;
}
}  // namespace

TEST(PlatformFile, DescriptorStatusAndPermissions)
{
    std::string dir = testpaths::ScratchDir("platform_file_mode");
    std::string path = JoinPath(dir, "m.txt");
    WriteBytes(path, "12345");

    int fd = _open(path.c_str(), _O_RDONLY | _O_BINARY);
    ASSERT_GE(fd, 0);
    struct _stat st;
    ASSERT_EQ(0, _fstat(fd, &st));
    EXPECT_EQ(5, (int)st.st_size);
    EXPECT_EQ((unsigned)_S_IFREG, (unsigned)(st.st_mode & _S_IFMT));
    // A file its owner has just written has the owner-write bit set.
    EXPECT_NE(0u, (unsigned)(st.st_mode & _S_IWRITE));
    EXPECT_EQ(0, _close(fd));

    // Read-only and back: the owner-write bit is what both platforms honour.
    ASSERT_EQ(0, _chmod(path.c_str(), _S_IREAD));
    ASSERT_EQ(0, _stat(path.c_str(), &st));
    EXPECT_EQ(0u, (unsigned)(st.st_mode & _S_IWRITE));
    ASSERT_EQ(0, _chmod(path.c_str(), _S_IREAD | _S_IWRITE));
    ASSERT_EQ(0, _stat(path.c_str(), &st));
    EXPECT_NE(0u, (unsigned)(st.st_mode & _S_IWRITE));

    EXPECT_EQ(0, _unlink(path.c_str()));
    EXPECT_EQ(-1, _access(path.c_str(), 0));
    // A second unlink of the removed file fails and sets ENOENT, as the C runtime reports it.
    EXPECT_EQ(-1, _unlink(path.c_str()));
    EXPECT_EQ(ENOENT, errno);
    EXPECT_EQ(-1, _open(path.c_str(), _O_RDONLY));
}

TEST(PlatformFile, TempPathEndsWithSeparatorAndReportsSize)
{
    char buffer[MAX_PATH];
    DWORD n = GetTempPathA(sizeof(buffer), buffer);
    ASSERT_GT(n, 0u);
    ASSERT_LT(n, (DWORD)sizeof(buffer));
    EXPECT_EQ(n, (DWORD)strlen(buffer));
    // Either separator is accepted, so the same check holds on both platforms.
    EXPECT_TRUE(buffer[n - 1] == '\\' || buffer[n - 1] == '/');
    EXPECT_EQ(0, _access(buffer, 0));

    char tiny[2] = {'x', 0};
    // A one-byte buffer cannot hold the path. The call then returns the size needed including the
    // terminating zero, here n + 1.
    EXPECT_EQ(n + 1, GetTempPathA(1, tiny));
}

TEST(PlatformFile, DirectorySearchMatchesLikeWindows)
{
    std::string dir = testpaths::ScratchDir("platform_file_find");
    WriteBytes(JoinPath(dir, "a.txt"), "abc");
    WriteBytes(JoinPath(dir, "B.TXT"), "");
    WriteBytes(JoinPath(dir, "noext"), "x");
    ASSERT_TRUE(std::filesystem::create_directory(JoinPath(dir, "sub")));

    unsigned subAttrib = 0;
    std::set<std::string> all = FindAll(JoinPath(dir, "*.*"), &subAttrib);
    // '*.*' also matches names without a dot, as on Windows, and the listing includes '.' and
    // '..'.
    EXPECT_EQ((std::set<std::string>{".", "..", "a.txt", "B.TXT", "noext", "sub"}), all);
    EXPECT_NE(0u, subAttrib & _A_SUBDIR);
    EXPECT_EQ(all, FindAll(JoinPath(dir, "*")));
    // Matching ignores case, so '*.txt' also finds B.TXT.
    EXPECT_EQ((std::set<std::string>{"a.txt", "B.TXT"}), FindAll(JoinPath(dir, "*.txt")));
    // Each ? matches exactly one character, so '?.t?t' finds both one-letter names with a
    // three-letter extension.
    EXPECT_EQ((std::set<std::string>{"a.txt", "B.TXT"}), FindAll(JoinPath(dir, "?.t?t")));
    EXPECT_EQ((std::set<std::string>{"a.txt"}), FindAll(JoinPath(dir, "A.*")));

    _finddata_t data;
    intptr_t h = _findfirst(JoinPath(dir, "a.txt").c_str(), &data);
    ASSERT_NE(-1, h);
    EXPECT_STREQ("a.txt", data.name);
    EXPECT_EQ(3u, (unsigned)data.size);
    EXPECT_EQ(0u, data.attrib & _A_SUBDIR);
    EXPECT_GT((long long)data.time_write, 0LL);
    // A spec naming one file yields only that file, so the next step finds nothing and returns -1.
    EXPECT_EQ(-1, _findnext(h, &data));
    EXPECT_EQ(0, _findclose(h));

    // A pattern that matches nothing fails with ENOENT. A pattern inside a missing folder fails as
    // well.
    EXPECT_EQ(-1, _findfirst(JoinPath(dir, "*.none").c_str(), &data));
    EXPECT_EQ(ENOENT, errno);
    EXPECT_EQ(-1, _findfirst(JoinPath(dir, "missing" + std::string(1, PathSeparator()) + "*.*").c_str(), &data));
}

TEST(PlatformFile, FlushAndAtomicReplace)
{
    std::string dir = testpaths::ScratchDir("platform_file_replace");
    std::string target = JoinPath(dir, "velmo.ini");
    std::string temp = JoinPath(dir, "velmo.ini.new");
    WriteBytes(target, "old\r\n");

    FILE* f = fopen(temp.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    fputs("new\r\n", f);
    // FlushFileToDisk returns 1 on success. After it, the content is already readable through a
    // separate open of the path, before fclose.
    EXPECT_EQ(1, FlushFileToDisk(f));
    EXPECT_EQ("new\r\n", ReadBytes(temp));
    fclose(f);

    // The lowest free descriptor: one left open by a replace would show.
    auto freeDescriptor = [&] {
        // Opening the target and closing it again reports the lowest free descriptor number. The
        // end of the test compares against it to show that no replace left a descriptor open.
        int fd = _open(target.c_str(), _O_RDONLY);
        if (fd >= 0) _close(fd);
        return fd;
    };
    int firstFree = freeDescriptor();
    ASSERT_GE(firstFree, 0);

    // On success the temporary file takes the target's place and its own name is gone.
    EXPECT_EQ(1, ReplaceFileAtomic(temp.c_str(), target.c_str()));
    EXPECT_EQ("new\r\n", ReadBytes(target));
    EXPECT_EQ(-1, _access(temp.c_str(), 0));

    // Also when the target does not exist yet.
    std::string fresh = JoinPath(dir, "fresh.ini");
    WriteBytes(temp, "x");
    EXPECT_EQ(1, ReplaceFileAtomic(temp.c_str(), fresh.c_str()));
    EXPECT_EQ("x", ReadBytes(fresh));

    // A missing source fails and leaves the target alone.
    errno = 0;
    EXPECT_EQ(0, ReplaceFileAtomic(temp.c_str(), target.c_str()));
    // The source was consumed by the earlier replace, so the call returns 0 with errno ENOENT.
    EXPECT_EQ(ENOENT, errno);
    EXPECT_EQ("new\r\n", ReadBytes(target));

    // A missing folder for the target fails too; the source stays.
    WriteBytes(temp, "y");
    // The folder of the target path does not exist, so the replace returns 0 and the source keeps
    // its content.
    EXPECT_EQ(0, ReplaceFileAtomic(temp.c_str(), JoinPath(dir, "no-dir" + std::string(1, PathSeparator()) + "x.ini").c_str()));
    EXPECT_EQ("y", ReadBytes(temp));

    // Null arguments make both calls return 0.
    EXPECT_EQ(0, FlushFileToDisk(nullptr));
    EXPECT_EQ(0, ReplaceFileAtomic(nullptr, target.c_str()));
    // The lowest free descriptor is the same as before, so the replaces, successful or failed,
    // closed whatever they opened.
    EXPECT_EQ(firstFree, freeDescriptor());
}

TEST(PlatformFile, NewFilesAreExclusiveAndUnnamedUntilComplete)
{
    std::string dir = testpaths::ScratchDir("platform_file_new");
    std::string name = JoinPath(dir, "new.tmp");
    auto entries = [&] {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            names.insert(entry.path().filename().string());
        return names;
    };

    // Unnamed where the platform can: nothing in the folder until named.
    int fd = CreateNewFile(name.c_str(), 1);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(3, _write(fd, "abc", 3));
    // This is recorded rather than asserted, because a platform without unnamed files creates the
    // file under its name at once.
    const bool unnamed = entries().empty();
    EXPECT_EQ(1, NameNewFile(fd, name.c_str()));
    EXPECT_EQ(0, _close(fd));
    EXPECT_EQ("abc", ReadBytes(name));
    EXPECT_EQ(std::set<std::string>{"new.tmp"}, entries());
    // The taken-name check only runs for unnamed files, since a named creation would already fail
    // on the existing name.
    if (unnamed) {
        // A name that is taken stays as it is.
        fd = CreateNewFile(name.c_str(), 1);
        ASSERT_GE(fd, 0);
        errno = 0;
        // Naming onto an existing path returns 0 with EEXIST and leaves the existing file's
        // content as it was.
        EXPECT_EQ(0, NameNewFile(fd, name.c_str()));
        EXPECT_EQ(EEXIST, errno);
        _close(fd);
        EXPECT_EQ("abc", ReadBytes(name));
    }

    // Named from the start: an existing name, a link planted there
    // included, is never opened.
    errno = 0;
    // Second argument 0 creates the file under its name at once, and fails with EEXIST when the
    // name exists.
    EXPECT_EQ(-1, CreateNewFile(name.c_str(), 0));
    EXPECT_EQ(EEXIST, errno);
    std::string link = JoinPath(dir, "link.tmp");
    std::error_code ec;
    // The link points at a name that does not exist. If the link cannot be created, this part is
    // skipped.
    std::filesystem::create_symlink(JoinPath(dir, "nowhere"), link, ec);
    if (!ec) {
        errno = 0;
        EXPECT_EQ(-1, CreateNewFile(link.c_str(), 0));
        EXPECT_EQ(EEXIST, errno);
        // The link's target is still absent, so creation did not follow the link.
        EXPECT_FALSE(testpaths::PathExists(JoinPath(dir, "nowhere")));
    }
}

TEST(PlatformFile, RenameReplacingLinksAndProcesses)
{
    std::string dir = testpaths::ScratchDir("platform_file_rename");
    std::string from = JoinPath(dir, "a.log");
    std::string to = JoinPath(dir, "a.bak");
    WriteBytes(from, "new");
    WriteBytes(to, "old");
    // RenameReplacing overwrites an existing target, and the source name disappears.
    EXPECT_EQ(1, RenameReplacing(from.c_str(), to.c_str()));
    EXPECT_EQ("new", ReadBytes(to));
    EXPECT_FALSE(testpaths::PathExists(from));
    // A failed move leaves both names as they were.
    WriteBytes(from, "newer");
    std::filesystem::remove(to);
    // A file cannot replace a non-empty directory, so the rename returns 0 and the source is kept.
    std::filesystem::create_directory(to);
    WriteBytes(JoinPath(to, "x"), "x");
    EXPECT_EQ(0, RenameReplacing(from.c_str(), to.c_str()));
    EXPECT_EQ("newer", ReadBytes(from));

    EXPECT_EQ(1, FileLinkCount(from.c_str()));
    std::error_code ec;
    // The file system may not support hard links, so the count of 2 is checked only when the link
    // was made.
    std::filesystem::create_hard_link(from, JoinPath(dir, "second.log"), ec);
    if (!ec) {
        EXPECT_EQ(2, FileLinkCount(from.c_str()));
    }
    // A missing file reports 0 links.
    EXPECT_EQ(0, FileLinkCount(JoinPath(dir, "missing").c_str()));

    EXPECT_EQ(1, ProcessIsRunning(GetCurrentProcessId()));
    // Process id 0 and a very large id both report not running.
    EXPECT_EQ(0, ProcessIsRunning(0));
    EXPECT_EQ(0, ProcessIsRunning(0x7ffffff0u));
}
