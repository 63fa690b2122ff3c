/*
 * Checks CMyFile::List, which fills a CArray with one CMyFile per folder entry, keyed by the full
 * path while each object holds only the bare name, size, time and directory flag. Entries turns
 * the 1-based list into a map so checks do not depend on listing order.
 */
#include "cmyfile.h"

#include "carray.h"
#include "paths.h"
#include "platform.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace {
using testpaths::WriteBytes;

// name of the element -> its file object
std::map<std::string, CMyFile*> Entries(CArray& list)
{
    std::map<std::string, CMyFile*> entries;
    for (int i = 1; i <= list.GetCount(); ++i)
        entries[list.GetNameAt(i)] = static_cast<CMyFile*>(list.GetObjectAt(i));
    return entries;
}
}  // namespace

TEST(CMyFileList, ListsTheFolderIntoOwnedEntries)
{
    std::string dir = testpaths::ScratchDir("cmyfile_list");
    std::string prefix = dir + PathSeparator();
    WriteBytes(prefix + "a.txt", "abc");
    WriteBytes(prefix + "B.TXT", "");
    WriteBytes(prefix + ".x", "hidden short");
    WriteBytes(prefix + ".abc", "1");
    std::filesystem::create_directory(prefix + "sub");

    CMyFile folder(dir.c_str());
    CArray list;
    // List returns 0; ".x" is left out while ".abc", the empty file and the subfolder are kept,
    // four entries in all.
    EXPECT_EQ(0, folder.List(list, nullptr));
    std::map<std::string, CMyFile*> entries = Entries(list);
    ASSERT_EQ(4u, entries.size());
    ASSERT_EQ(1u, entries.count(prefix + "a.txt"));
    ASSERT_EQ(1u, entries.count(prefix + "B.TXT"));
    ASSERT_EQ(1u, entries.count(prefix + ".abc"));
    ASSERT_EQ(1u, entries.count(prefix + "sub"));

    CMyFile* a = entries[prefix + "a.txt"];
    EXPECT_STREQ("a.txt", (const char*)a->GetPath());
    EXPECT_EQ(3, a->GetSize());
    EXPECT_EQ(0, a->IsDirectory());
    EXPECT_GT((long long)a->GetTime().GetTime(), 0LL);
    EXPECT_EQ(1, entries[prefix + "sub"]->IsDirectory());

    // A pattern; the folder given with its separator.
    CMyFile withSeparator(prefix.c_str());
    CArray txt;
    // The pattern also matches "B.TXT", so letter case is ignored.
    withSeparator.List(txt, "*.txt");
    entries = Entries(txt);
    EXPECT_EQ(2u, entries.size());
    EXPECT_EQ(1u, entries.count(prefix + "a.txt"));

    // Nothing found: nothing added.
    CArray none;
    CMyFile missing((prefix + "missing").c_str());
    // A folder that does not exist still gives 0.
    EXPECT_EQ(0, missing.List(none, nullptr));
    EXPECT_EQ(0, none.GetCount());
    // The entries are freed with the list (leak check of the native build).
}
