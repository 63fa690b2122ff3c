// The profile reader and the in-place write of one value (SetValue) on a
// profile file of arbitrary bytes. Whatever the file holds, nothing may
// crash, and a write either leaves the file byte for byte as it was
// (result 0) or yields a file that reads back the new value with every
// other value unchanged (result 1, checked when key, section and value are
// texts a profile line can hold).
//
// Input: three length bytes (key, section, value; each up to 31), the
// key, the section name and the value, then the file's bytes.
#include "fuzz_common.h"
#include "general.h"
#include "profile.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

namespace {
void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), (std::streamsize)bytes.size());
}

std::string ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool AllOf(const std::string& s, bool (*ok)(unsigned char))
{
    for (unsigned char c : s)
        if (!ok(c)) return false;
    return true;
}

// Texts the reader gives back exactly as SetValue wrote them.
bool KeyChar(unsigned char c) { return c > ' ' && c < 127 && !strchr("=[]\\#;", c); }
bool SectionChar(unsigned char c) { return c >= ' ' && c < 127 && !strchr("[]\\=", c); }
bool ValueChar(unsigned char c) { return c >= ' ' && c < 127 && c != '\\'; }

bool Plain(const std::string& key, const std::string& section, const std::string& value)
{
    return !key.empty() && AllOf(key, KeyChar) && !section.empty() && AllOf(section, SectionChar) &&
           AllOf(value, ValueChar) && (value.empty() || (value.front() != ' ' && value.back() != ' '));
}

// (section hash, key hash) -> value of every pair the lookups find.
typedef std::map<std::pair<DWORD, DWORD>, std::string> Entries;

Entries Collect(CProfile& profile)
{
    Entries entries;
    CArray names;
    profile.GetSectionNames(names);
    for (int i = 1; i <= names.GetCount(); ++i) {
        CMyStr section;
        names.GetTextAt(i, section);
        CArray* pairs = profile.HasSection(section);
        if (pairs == nullptr) continue;
        for (int k = 1; k <= pairs->GetCount(); ++k) {
            const char* key = pairs->GetNameAt(k);
            std::pair<DWORD, DWORD> id(HashStringNoCase(section), HashStringNoCase(key));
            if (entries.count(id)) continue;
            entries[id] = Bytes(profile.GetValue(key, (const char*)section));
        }
    }
    return entries;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3) return 0;
    FuzzRun([&] {
        size_t lengths[3] = {data[0] % 32u, data[1] % 32u, data[2] % 32u};
        std::string input(reinterpret_cast<const char*>(data + 3), size - 3);
        std::string parts[3];
        size_t at = 0;
        for (int i = 0; i < 3; ++i) {
            parts[i] = input.substr(at, std::min(lengths[i], input.size() - at));
            at += parts[i].size();
            parts[i] = parts[i].substr(0, parts[i].find('\0'));
        }
        const std::string& key = parts[0];
        const std::string& section = parts[1];
        const std::string& value = parts[2];
        const std::string file = input.substr(at);
        const std::string& path = FuzzProfilePath("profile");
        WriteFile(path, file);

        {
            CProfile raw(path.c_str(), 1);
            (void)raw.GetValue(key.c_str(), section.c_str(), "default");
        }

        CProfile profile(path.c_str());
        Entries before = Collect(profile);
        int stored = profile.SetValue(key.c_str(), section.c_str(), value.c_str());
        std::string written = ReadFile(path);
        if (!stored) {
            FuzzCheck(written == file);
            return;
        }
        if (!Plain(key, section, value)) return;
        FuzzCheck(Bytes(profile.GetValue(key.c_str(), section.c_str())) == value);

        CProfile reread(path.c_str());
        FuzzCheck(Bytes(reread.GetValue(key.c_str(), section.c_str())) == value);
        Entries after = Collect(reread);
        std::pair<DWORD, DWORD> changed(HashStringNoCase(section.c_str()), HashStringNoCase(key.c_str()));
        for (const auto& entry : before) {
            if (entry.first == changed) continue;
            auto found = after.find(entry.first);
            FuzzCheck(found != after.end());
            FuzzCheck(found->second == entry.second);
        }
    });
    return 0;
}
