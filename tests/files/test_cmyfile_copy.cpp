/*
 * Checks the static copy helpers of CMyFile on binary data: both return the bytes written and
 * apply an optional octal permission to the target.
 */
#include "cmyfile.h"

#include "paths.h"
#include "platform.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {
using testpaths::JoinPath;
using testpaths::WriteBytes;
using testpaths::ReadBytes;

}  // namespace

TEST(CMyFileCopy, CopyAndJoinFiles)
{
    std::string dir = testpaths::ScratchDir("cmyfile_copy");
    std::string a = JoinPath(dir, "a.bin");
    std::string b = JoinPath(dir, "b.bin");
    std::string t = JoinPath(dir, "t.bin");
    WriteBytes(a, std::string("one\r\n\0two", 9));
    WriteBytes(b, "three");

    EXPECT_EQ(9, CMyFile::CopyFileContents(a.c_str(), t.c_str(), 0));
    EXPECT_EQ(std::string("one\r\n\0two", 9), ReadBytes(t));

    // JoinFiles writes the first file, the separator, then the second: 9 + 3 + 5 = 17 bytes; 444
    // makes the target read-only, which is undone before the next overwrite.
    EXPECT_EQ(17, CMyFile::JoinFiles(a.c_str(), b.c_str(), t.c_str(), "\r\n-", 444));
    EXPECT_EQ(std::string("one\r\n\0two\r\n-three", 17), ReadBytes(t));
    EXPECT_EQ(0u, CMyFile(t.c_str()).GetMode() & (unsigned)_S_IWRITE);
    CMyFile(t.c_str()).ChangeMode(644);

    EXPECT_EQ(6, CMyFile::JoinFiles("", b.c_str(), t.c_str(), "|", 0));
    EXPECT_EQ("|three", ReadBytes(t));

    // A missing source copies nothing; no permission is applied then.
    EXPECT_EQ(0, CMyFile::CopyFileContents(JoinPath(dir, "none").c_str(), t.c_str(), 444));
    EXPECT_EQ("", ReadBytes(t));
    EXPECT_NE(0u, CMyFile(t.c_str()).GetMode() & (unsigned)_S_IWRITE);
}
