// CProfile: location, reading and lookups.
#include "profile.h"

#include "general.h"
#include "profile_text.h"

#include <cstring>

// The profile beside the executable: <module path without extension> with
// ".cnf" when that file exists, else ".ini".
static CMyStr LocateProfile()
{
    const char* module = GetModulePath();
    char buffer[MAX_PATH + 1];
    if (module == nullptr) {
        // Before the process start-up: ask the system directly.
        buffer[0] = 0;
        GetModuleFileNameA(nullptr, buffer, MAX_PATH);
        // The last byte is set to zero so that the text ends even when the call fills all MAX_PATH
        // characters of the buffer.
        buffer[MAX_PATH] = 0;
        module = buffer;
    }
    CMyStr path(module);
    // A bare name such as "app.exe" becomes "./app.exe", so the ".cnf" and ".ini" names built from
    // it point at the current folder.
    if (path.Find('\\') < 0 && path.Find('/') < 0) path = CMyStr("./") + path;
    CMyStr cnf = ChangeExtension(path, ".cnf");
    if (FileExists(cnf)) return cnf;
    return ChangeExtension(path, ".ini");
}

// Read stores the reader's result straight into m_loadStatus, which is only right while both enums
// keep the same numbers.
static_assert((int)CProfile::LOAD_READ == (int)profiletext::READ_DONE &&
                  (int)CProfile::LOAD_MISSING == (int)profiletext::READ_MISSING &&
                  (int)CProfile::LOAD_UNREADABLE == (int)profiletext::READ_UNREADABLE &&
                  (int)CProfile::LOAD_TOO_LARGE == (int)profiletext::READ_TOO_LARGE,
              "load states are the reader's results");

// m_loadStatus starts as LOAD_MISSING; Read then replaces it with the reader's actual result.
CProfile::CProfile()
    : m_file(LocateProfile()), m_raw(0), m_loadStatus(LOAD_MISSING)
{
    Read();
}

CProfile::CProfile(const char* fileName, int raw)
    : m_file(fileName), m_raw(raw ? 1 : 0), m_loadStatus(LOAD_MISSING)
{
    Read();
}

CProfile::~CProfile()
{
    FreeSections();
}

// Positions in m_sections start at 1, and each object is a pair list that the profile allocated
// and owns.
void CProfile::FreeSections()
{
    for (int i = 1; i <= m_sections.GetCount(); ++i)
        delete static_cast<CArray*>(m_sections.GetObjectAt(i));
    m_sections.SetSize(0);
}

namespace {
// Builds the keyed lists of sections and pairs as the file is walked.
class ListBuilder : public profiletext::Visitor {
public:
    explicit ListBuilder(CArray& sections) : m_sections(sections) {}
    // Walk gives a repeated header the same section number with added false, so only a name's
    // first header creates a list. Later blocks of that name put their keys into the first block's
    // list.
    void OnHeader(const profiletext::Line& line, int, bool added) override
    {
        if (!added) return;
        int at = m_sections.AddObject(new CArray());
        m_sections.SetNameAt(at, line.name);
    }
    void OnKey(const profiletext::Line& line, int section) override
    {
        // Walk numbers sections from 0 in order of first appearance, while m_sections positions
        // start at 1. The +1 holds because OnHeader adds exactly one list for each new number, in
        // that order.
        CArray* pairs = static_cast<CArray*>(m_sections.GetObjectAt(section + 1));
        int position = pairs->Add(line.value);
        pairs->SetNameAt(position, line.name);
    }

private:
    CArray& m_sections;
};
}  // namespace

// Reads the file whole. A missing or unreadable file gives an empty
// profile. Memory: the file's text while it is read, and the lists.
void CProfile::Read()
{
    FreeSections();
    CMyStr text;
    m_loadStatus = profiletext::ReadWholeFile(m_file.GetPath(), text);
    // Only a fully read file is walked; in every other state m_sections stays empty from
    // FreeSections.
    if (m_loadStatus != LOAD_READ) return;
    ListBuilder builder(m_sections);
    // The reader does not use these outputs. A continuation pending at the end has already dropped
    // its line inside Walk.
    bool pending = false;
    const char* lineEnd = nullptr;
    profiletext::Walk(text, text.GetLength(), m_raw, builder, pending, lineEnd);
}

const char* CProfile::GetLoadMessage() const
{
    switch (m_loadStatus) {
    case LOAD_READ:
        return "";
    case LOAD_MISSING:
        return "not found";
    case LOAD_TOO_LARGE:
        return "larger than 4 MiB";
    // LOAD_UNREADABLE and any other value give "cannot be read".
    default:
        return "cannot be read";
    }
}

CArray* CProfile::FindPairs(const char* section) const
{
    if (section == nullptr) return nullptr;
    int position = m_sections.FindName(section, 1);
    // A position of 0 means the name is absent, since positions start at 1.
    if (position == 0) return nullptr;
    return static_cast<CArray*>(m_sections.GetObjectAt(position));
}

CMyStr CProfile::GetValue(const char* key, const char* section, const char* def)
{
    CMyStr result;
    CArray* pairs = FindPairs(section);
    if (pairs != nullptr && key != nullptr) {
        int position = pairs->FindName(key, 1);
        if (position != 0) pairs->GetTextAt(position, result);
    }
    // def also stands in for a stored empty value, so "key=" read with def "x" returns "x".
    if (result.IsEmpty() && def != nullptr) result = def;
    return result;
}

CMyStr CProfile::GetValue(const CMyStr& key, const CMyStr& section, const char* def)
{
    return GetValue((const char*)key, (const char*)section, def);
}

CMyStr CProfile::GetValue(const char* key, const CMyStr& section, const char* def)
{
    return GetValue(key, (const char*)section, def);
}

CMyStr CProfile::GetValue(const CMyStr& key, const char* section, const char* def)
{
    return GetValue((const char*)key, section, def);
}

CMyStr CProfile::GetValue(const char* key)
{
    return GetValue(key, (const char*)m_section, nullptr);
}

// A leading '[' and a trailing ']' are dropped, as on reading a header.
static CMyStr SectionName(const char* section)
{
    CMyStr name(section);
    // "[main]" becomes "main]" here and "main" below; "main]" alone also becomes "main".
    if (name.GetLength() > 0 && name[0] == '[') name = name.SubStr(2);
    if (name.GetLength() > 0 && name[name.GetLength() - 1] == ']')
        name = name.Left(name.GetLength() - 1);
    return name;
}

int CProfile::SetValue(const char* key, const char* section, const char* value)
{
    if (key == nullptr || section == nullptr) return 0;
    if (value == nullptr) value = "";
    CMyStr name = SectionName(section);
    CArray* pairs = FindPairs(name);
    int mode;
    if (pairs == nullptr) {
        pairs = new CArray();
        int at = m_sections.AddObject(pairs);
        m_sections.SetNameAt(at, name);
        mode = 0;
    } else {
        // mode follows WriteEntry: 0 new section, 1 new key in an existing section, 2 existing
        // key. Memory is changed before the file, so a failed write still leaves the new value in
        // memory.
        mode = pairs->FindName(key, 1) != 0 ? 2 : 1;
    }
    if (mode == 2) {
        // Only the first pair with that name is replaced, the same one that GetValue returns.
        pairs->SetAt(pairs->FindName(key, 1), value);
    } else {
        // In memory a new key goes to the end of its section's list.
        int position = pairs->Add(value);
        pairs->SetNameAt(position, key);
    }
    return WriteEntry(name, key, value, mode);
}

int CProfile::SetValue(const char* key, const char* value)
{
    return SetValue(key, (const char*)m_section, value);
}

int CProfile::SetSection(const char* name)
{
    if (name == nullptr) return 0;
    m_section = name;
    return 1;
}

CArray* CProfile::HasSection(const char* name)
{
    return FindPairs(name);
}

int CProfile::GetSectionNames(CArray& list)
{
    list.SetSize(0);
    int count = m_sections.GetCount();
    for (int i = 1; i <= count; ++i) list.Add(m_sections.GetNameAt(i));
    // The returned count is the number of sections, which is also how many names were added to
    // list.
    list.Sort(0, 0);
    return count;
}

int CProfile::DeleteSection(const char* name)
{
    if (name == nullptr) return 0;
    int position = m_sections.FindName(name, 1);
    if (position == 0) return 0;
    // The stored name is copied before its entry is removed, so WriteEntry gets the spelling the
    // file used. WriteEntry treats a null key in mode 1 as removing the section.
    CMyStr stored(m_sections.GetNameAt(position));
    delete static_cast<CArray*>(m_sections.GetObjectAt(position));
    m_sections.RemoveAt(position);
    return WriteEntry(stored, nullptr, nullptr, 1);
}

int CProfile::SetValues(const char* section, CArray& list)
{
    int result = 1;
    // Every element is tried even after a failure; one failure, such as a null name, makes the
    // result 0.
    for (int i = 1; i <= list.GetCount(); ++i) {
        CMyStr value;
        list.GetTextAt(i, value);
        if (SetValue(list.GetNameAt(i), section, value) != 1) result = 0;
    }
    return result;
}
