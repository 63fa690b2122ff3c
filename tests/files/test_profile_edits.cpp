// A long run of single-value edits through one profile object: each edit
// gives the same file bytes and result as the same edit made by a fresh
// object on the same file, and after every accepted edit the file reads
// back as the object holds it in memory (a refused edit leaves the file as
// it was). The object edits from the text it wrote last; this checks that
// it keeps that text right across many edits of all kinds.
#include "profile.h"

#include "bytes.h"
#include "general.h"
#include "paths.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {
using testpaths::WriteBytes;
using testpaths::ReadBytes;

// Section and key as one name, without regard to case.
std::string Entry(const char* section, const char* key)
{
    std::string name = std::string(section) + "/" + key;
    for (char& c : name) c = (char)tolower((unsigned char)c);
    return name;
}

const char* const kSections[] = {"a", "A", "b", "HOSTLIST", "c", "new"};
const char* const kKeys[] = {"LASTIP", "lastip", "DEBUG", "long", "cont", "key", "HOST1", "added"};

}  // namespace

TEST(ProfileEdits, EditsInARowMatchFreshObjectsAndReadBack)
{
    const std::string folder = testpaths::ScratchDir("profile_edits");
    const std::string kept = folder + PathSeparator() + "kept.ini";
    const std::string fresh = folder + PathSeparator() + "fresh.ini";
    // Comments, CR LF and LF lines, blanks around '=', a section in two
    // blocks, a continued line, a line near the length limit and a last
    // line without a line end.
    WriteBytes(kept, "; comment\r\n[HOSTLIST]\r\nHOST1=a\r\n\r\n[a]\r\nDEBUG=0\r\n"
                     "LASTIP=198.51.100.1\r\nlong=" + std::string(4080, 'x') + "\r\n"
                     "cont=one\\\r\n two\r\n[b]\nLASTIP =  5.6.7.8  \nkey=\n[A]\r\n"
                     "LASTIP=second\r\n#tail");

    std::mt19937 random(20240611);
    auto pick = [&random](int n) { return (int)(random() % (unsigned)n); };
    CProfile profile(kept.c_str());
    // Entries whose refused edit the object holds in memory only.
    std::set<std::string> memoryOnly;
    int accepted = 0;
    for (int step = 0; step < 250; ++step) {
        const char* section = kSections[pick(6)];
        const char* key = kKeys[pick(8)];
        std::string value;
        int kind = pick(10);
        if (kind == 0) {
            value = std::string(4070 + pick(40), 'y');  // around the length limit
        } else if (kind <= 4) {
            // Back and forth between a few values, as addresses go.
            const char* const pool[] = {"198.51.100.17", "198.51.100.18", "1.2.3.4"};
            value = pool[pick(3)];
        } else if (kind != 1) {
            int length = 1 + pick(20);
            for (int i = 0; i < length; ++i) value += "0123456789.abc:"[pick(15)];
        }
        SCOPED_TRACE("step " + std::to_string(step) + ": " + key + " in " + section + " = " +
                     value.substr(0, 40));

        const std::string before = ReadBytes(kept);
        WriteBytes(fresh, before);
        // Now and then a whole section goes (not HOSTLIST or a).
        const bool removal = pick(12) == 0 && section[0] != 'H' && tolower(section[0]) != 'a';
        int result = removal ? profile.DeleteSection(section)
                             : profile.SetValue(key, section, value.c_str());
        int expected;
        {
            CProfile other(fresh.c_str());
            expected = removal ? other.DeleteSection(section)
                               : other.SetValue(key, section, value.c_str());
        }
        ASSERT_EQ(expected, result);
        const std::string after = ReadBytes(kept);
        ASSERT_EQ(ReadBytes(fresh), after);
        if (removal) {
            for (const char* k : kKeys) memoryOnly.erase(Entry(section, k));
        } else if (result != 1) {
            ASSERT_EQ(before, after);
            memoryOnly.insert(Entry(section, key));
            continue;
        } else if (value.size() > 4000) {
            memoryOnly.insert(Entry(section, key));  // a line beyond the limit reads back cut
        } else {
            memoryOnly.erase(Entry(section, key));
        }
        ++accepted;
        // Every value the object holds is what the file now reads.
        CProfile reread(kept.c_str());
        for (const char* s : kSections) {
            for (const char* k : kKeys) {
                if (memoryOnly.count(Entry(s, k)) != 0) continue;
                std::string held = Str(profile.GetValue(k, s));
                std::string read = Str(reread.GetValue(k, s));
                ASSERT_TRUE(held == read) << k << " in " << s << ": held " << held.size()
                                          << " bytes " << held.substr(0, 30) << ", file "
                                          << read.size() << " bytes " << read.substr(0, 30);
            }
        }
    }
    EXPECT_GT(accepted, 150);
}
