// CProfile: writing. Single values are edited into the file text in place;
// the new text replaces the file in one step through a temporary file.
// The reading side (profile.cpp: the parsed lists, lookups and the setters)
// calls in here; this side calls nothing of it and reads the file afresh
// for every edit, so the dependency runs one way.
#include "profile.h"

#include "general.h"
#include "profile_text.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>

using profiletext::Line;
using profiletext::Parsed;

namespace {

// The bytes [from, to) of text.
CMyStr Slice(const CMyStr& text, int from, int to)
{
    CMyStr result;
    if (to > from) result.SetBinary((const char*)text + from, to - from);
    return result;
}

bool SameBytes(const CMyStr& a, const CMyStr& b)
{
    return a.GetLength() == b.GetLength() &&
           memcmp((const char*)a, (const char*)b, (size_t)a.GetLength()) == 0;
}

// What the reader makes of a key line "key=value" in a header "[section]":
// the value as it will read back. False when the three do not read back as
// one section holding one pair of those names (a name that starts a
// comment, a value whose line breaks start further entries or whose
// trailing backslash would swallow the next line, ...).
bool ValueAsRead(const char* section, const char* key, const char* value, int raw,
                 CMyStr& result)
{
    CMyStr probe = CMyStr("[") + section + "]\n" + key + "=" + value + "\n";
    Parsed parsed;
    profiletext::Parse(probe, probe.GetLength(), raw, parsed);
    if (parsed.sections.size() != 1 || parsed.sections[0].pairs.size() != 1) return false;
    const profiletext::Section& only = parsed.sections[0];
    if (only.hash != HashStringNoCase(section) ||
        HashStringNoCase(only.pairs[0].key) != HashStringNoCase(key))
        return false;
    result = only.pairs[0].value;
    return true;
}

// A value replaced within its own key line: when that line is one physical
// line before and after the edit (no continuation, within the length limit,
// no line break in the value), every other line of the file reads exactly
// as before, so the edited line read on its own tells what the whole new
// text reads. True when it reads back as the same key with the value
// expected; delta is then the change of the text's length. False says
// nothing (the whole new text has to be read back then).
bool LineEditReadsBack(const CMyStr& text, const Line& keyLine, const char* value,
                       const CMyStr& expected, int raw, int& delta)
{
    if (keyLine.kind != profiletext::LINE_KEY || keyLine.valueStart < 0 || !keyLine.terminated)
        return false;
    if (strpbrk(value, "\r\n") != nullptr) return false;
    const char* data = text;
    const int lineFeed = keyLine.next - 1;
    if (lineFeed - keyLine.start >= profiletext::kMaxLine ||
        memchr(data + keyLine.start, '\n', (size_t)(lineFeed - keyLine.start)) != nullptr)
        return false;
    const int change = (int)strlen(value) - (keyLine.end - keyLine.valueStart);
    if (lineFeed + change - keyLine.start >= profiletext::kMaxLine) return false;

    const char header[] = "[x]\n";
    const int offset = (int)sizeof(header) - 1;
    CMyStr probe = CMyStr(header) + Slice(text, keyLine.start, keyLine.valueStart) + value +
                   Slice(text, keyLine.end, keyLine.next);
    Parsed parsed;
    profiletext::Parse(probe, probe.GetLength(), raw, parsed);
    if (parsed.pendingAtEnd || parsed.sections.size() != 1 || parsed.lines.size() != 2 ||
        parsed.sections[0].pairs.size() != 1)
        return false;
    const Line& line = parsed.lines[1];
    if (line.kind != profiletext::LINE_KEY || !line.terminated || line.next != probe.GetLength() ||
        line.start != offset || line.valueStart != offset + keyLine.valueStart - keyLine.start ||
        line.end != offset + keyLine.end + change - keyLine.start ||
        !SameBytes(line.name, keyLine.name) || !SameBytes(line.value, expected))
        return false;
    delta = change;
    return true;
}

}  // namespace

namespace {

// What a text reads as, section by section in order of first appearance:
// a digest of the section's name and one of its pairs in order. Two texts
// whose digests agree read as the same sections (a 64-bit FNV-1a digest:
// equal by accident only with a chance of 2^-64). It costs some 24 bytes
// per section, whatever the text holds.
typedef unsigned long long Digest;
const Digest kDigestStart = 14695981039346656037ull;

Digest Mix(Digest digest, const CMyStr& text)
{
    const int n = text.GetLength();
    for (int i = 0; i < 32; i += 8) {
        digest ^= (unsigned char)((unsigned)n >> i);
        digest *= 1099511628211ull;
    }
    const unsigned char* p = reinterpret_cast<const unsigned char*>((const char*)text);
    for (int i = 0; i < n; ++i) {
        digest ^= p[i];
        digest *= 1099511628211ull;
    }
    return digest;
}

struct SectionDigest {
    Digest name;
    Digest pairs;
    int count;
    bool operator==(const SectionDigest& other) const
    {
        return name == other.name && pairs == other.pairs && count == other.count;
    }
};

class Reading : public profiletext::Visitor {
public:
    std::vector<SectionDigest> sections;

    void OnHeader(const Line& line, int, bool added) override
    {
        if (added) sections.push_back(SectionDigest{Mix(kDigestStart, line.name), kDigestStart, 0});
    }
    void OnKey(const Line& line, int section) override { Add(section, line.name, line.value); }

protected:
    void Add(int section, const CMyStr& key, const CMyStr& value)
    {
        SectionDigest& entry = sections[(size_t)section];
        entry.pairs = Mix(Mix(entry.pairs, key), value);
        ++entry.count;
    }
};

// One walk over the file as it is: finds where the edit of one section
// (and key) goes, and what the file is to read as after it.
class EditScan : public Reading {
public:
    // key null: the section is to be removed.
    EditScan(const char* section, const char* key, const CMyStr& value)
        : m_sectionName(section), m_sectionHash(HashStringNoCase(section)), m_key(key),
          m_keyHash(key != nullptr ? HashStringNoCase(key) : 0), m_value(value)
    {
    }

    int section = -1;      // number of the section, -1 when the file has none
    Line header;           // its first header line (section >= 0)
    bool keyFound = false;
    Line keyLine;          // the key's first line in it (keyFound)
    // Removal: every header line's start, and whether it is the section's.
    std::vector<std::pair<int, bool>> headers;

    void OnHeader(const Line& line, int number, bool added) override
    {
        Reading::OnHeader(line, number, added);
        const bool target = line.sectionHash == m_sectionHash;
        if (m_key == nullptr) headers.push_back(std::make_pair(line.start, target));
        if (target && section < 0) {
            section = number;
            header = line;
            // As if the key were new: it would come first in the section.
            m_front = Mix(Mix(kDigestStart, CMyStr(m_key)), m_value);
        }
    }
    void OnKey(const Line& line, int number) override
    {
        if (number != section || m_key == nullptr) {
            Reading::OnKey(line, number);
            return;
        }
        m_front = Mix(Mix(m_front, line.name), line.value);
        if (!keyFound && HashStringNoCase(line.name) == m_keyHash) {
            keyFound = true;
            keyLine = line;
            Add(number, line.name, m_value);  // the value replaced
        } else {
            Add(number, line.name, line.value);
        }
    }

    // The sections the edited file is to read as.
    std::vector<SectionDigest>& Expected()
    {
        if (m_key == nullptr) {
            if (section >= 0) sections.erase(sections.begin() + section);
        } else if (!keyFound && section >= 0) {
            sections[(size_t)section].pairs = m_front;
            ++sections[(size_t)section].count;
        } else if (section < 0) {
            SectionDigest added{Mix(kDigestStart, m_sectionName), kDigestStart, 0};
            added.pairs = Mix(Mix(added.pairs, CMyStr(m_key)), m_value);
            added.count = 1;
            sections.push_back(added);
        }
        return sections;
    }

private:
    CMyStr m_sectionName;
    DWORD m_sectionHash;
    const char* m_key;
    DWORD m_keyHash;
    CMyStr m_value;
    Digest m_front = kDigestStart;
};

}  // namespace

int CProfile::WriteEntry(const char* section, const char* key, const char* value, int mode)
{
    if (section == nullptr || (key == nullptr && mode != 1)) return 0;
    if (value == nullptr) value = "";

    // Always edit the file as it is now, not as it was when it was read.
    CMyStr text;
    int state = profiletext::ReadWholeFile(m_file.GetPath(), text);
    if (state < 0) return 0;  // there, but not readable: never overwrite it
    const int length = text.GetLength();

    CMyStr readBack;
    if (key != nullptr && !ValueAsRead(section, key, value, m_raw, readBack)) return 0;
    EditScan scan(section, key, readBack);
    bool pending = false;
    const char* lineEnd = nullptr;
    profiletext::Walk(text, length, m_raw, scan, pending, lineEnd);
    const char* le = lineEnd != nullptr ? lineEnd : m_file.GetLineEnd();
    if (le == nullptr) le = "\r\n";

    // A line cut by the length limit has no line end of its own: there is
    // no place to end an edited line.
    auto cutByLimit = [length](const Line& line) { return !line.terminated && line.next < length; };
    CMyStr updated;
    if (key == nullptr) {
        // Removal: every block of the section, from its header up to the
        // next header of another section or the end.
        if (scan.section < 0) return 1;  // the file holds no such section
        int kept = 0;
        int removeFrom = -1;
        for (const auto& header : scan.headers) {
            if (removeFrom >= 0 && !header.second) {
                updated += Slice(text, kept, removeFrom);
                kept = header.first;
                removeFrom = -1;
            }
            if (header.second && removeFrom < 0) removeFrom = header.first;
        }
        if (removeFrom >= 0) {
            updated += Slice(text, kept, removeFrom);
            kept = length;
        }
        updated += Slice(text, kept, length);
    } else if (scan.keyFound) {
        // Replace the value, keeping the key as written and the line end.
        const Line& keyLine = scan.keyLine;
        if (state == 1 && SameBytes(keyLine.value, readBack)) return 1;  // nothing to do
        if (cutByLimit(keyLine)) return 0;
        int delta = 0;
        const int from = keyLine.valueStart;
        updated = Slice(text, 0, from >= 0 ? from : keyLine.start);
        if (from < 0) updated += CMyStr(key) + "=";
        updated += value;
        updated += Slice(text, keyLine.end, length);
        // A line edit that reads back alone needs no check of the whole.
        if (LineEditReadsBack(text, keyLine, value, readBack, m_raw, delta))
            return ReplaceFileText(updated);
    } else if (scan.section >= 0) {
        // A new key becomes the first line of the section.
        if (cutByLimit(scan.header)) return 0;
        updated = Slice(text, 0, scan.header.next);
        if (!scan.header.terminated) updated += le;
        updated += CMyStr(key) + "=" + value + le;
        updated += Slice(text, scan.header.next, length);
    } else {
        // A new section at the end of the file.
        updated = text;
        if (length > 0) updated += le;
        updated += CMyStr("[") + section + "]" + le + key + "=" + value + le;
    }

    if (state == 1 && SameBytes(updated, text)) return 1;
    text.Empty();
    // The new text must read back as the old one with just this change;
    // otherwise the edit point was not sound and the file stays as it is.
    std::vector<SectionDigest> expected;
    expected.swap(scan.Expected());
    scan.headers.clear();
    scan.headers.shrink_to_fit();
    Reading check;
    bool checkPending = false;
    const char* checkLineEnd = nullptr;
    profiletext::Walk(updated, updated.GetLength(), m_raw, check, checkPending, checkLineEnd);
    if (checkPending != pending || check.sections != expected) return 0;
    return ReplaceFileText(updated);
}

int CProfile::Save()
{
    if (m_loadStatus < 0) return 0;
    const char* le = m_file.GetLineEnd();
    if (le == nullptr) le = "\r\n";
    CMyStr text;
    for (int i = 1; i <= m_sections.GetCount(); ++i) {
        text += CMyStr("[") + m_sections.GetNameAt(i) + "]" + le;
        CArray* pairs = static_cast<CArray*>(m_sections.GetObjectAt(i));
        for (int j = 1; j <= pairs->GetCount(); ++j) {
            CMyStr value;
            pairs->GetTextAt(j, value);
            text += CMyStr(pairs->GetNameAt(j)) + "=" + value + le;
        }
        text += CMyStr(" ") + le;
    }
    return ReplaceFileText(text);
}

int CProfile::CommitFile(const char* tempPath, const char* targetPath)
{
    return ReplaceFileAtomic(tempPath, targetPath);
}

namespace {

// Writes all of data at the descriptor's position. true = written.
bool WriteAll(int fd, const char* data, int size)
{
    while (size > 0) {
        int chunk = size > (1 << 20) ? (1 << 20) : size;
        int n = _write(fd, data, (unsigned)chunk);
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

// text becomes the file's whole content, from its first byte, on the disk.
bool WriteWhole(int fd, const CMyStr& text)
{
    return _lseek(fd, 0, SEEK_SET) == 0 && WriteAll(fd, text, text.GetLength()) &&
           _chsize_s(fd, text.GetLength()) == 0 && _commit(fd) == 0;
}

// Writes text over the file itself, for a file that cannot be replaced by
// a new one (no new file can be made in its folder, it has several names,
// it may not be replaced). Not safe against a crash meanwhile, but a write
// that fails part way (a full disk) puts the old text back. 1 = written.
int WriteInPlace(const char* path, const CMyStr& text)
{
    CMyStr old;
    int state = profiletext::ReadWholeFile(path, old);
    if (state < 0) return 0;
    int fd = _open(path, _O_WRONLY | _O_BINARY | (state == 0 ? _O_CREAT | _O_EXCL : 0),
                   _S_IREAD | _S_IWRITE);
    if (fd < 0) return 0;
    bool written = WriteWhole(fd, text);
    int saved = errno;
    if (!written) WriteWhole(fd, old);
    _close(fd);
    errno = saved;
    return written ? 1 : 0;
}

// Index of the last '/' or '\\' of path, -1 when it has none.
int LastSeparator(const char* path)
{
    int cut = -1;
    for (int i = 0; path[i] != 0; ++i)
        if (path[i] == '/' || path[i] == '\\') cut = i;
    return cut;
}

// Temporary files of a profile lie beside it and are named
// ".~<hash of the profile's name>-<process id>-<n>.tmp": short, whatever
// the length of the profile's name, and known as this profile's.
CMyStr TempPrefix(const CMyStr& target)
{
    const char* path = target;
    const int cut = LastSeparator(path);
    CMyStr prefix;
    prefix.Format("%s.~%08lx-", (const char*)target.Left(cut + 1),
                  (unsigned long)HashStringNoCase(path + cut + 1));
    return prefix;
}

// Removes the temporary files of a profile that an ended process left
// behind (a write that was killed before its new file was in place).
void RemoveStaleTempFiles(const CMyStr& prefix)
{
    struct _finddata_t entry;
    intptr_t search = _findfirst(prefix + "*.tmp", &entry);
    if (search == -1) return;
    const char* text = prefix;
    const int cut = LastSeparator(text);
    const CMyStr folder = prefix.Left(cut + 1);
    const size_t bare = strlen(text + cut + 1);
    do {
        if (strlen(entry.name) <= bare || !isdigit((unsigned char)entry.name[bare])) continue;
        DWORD pid = (DWORD)strtoul(entry.name + bare, nullptr, 10);
        if (pid == GetCurrentProcessId() || !ProcessIsRunning(pid)) _unlink(folder + entry.name);
    } while (_findnext(search, &entry) == 0);
    _findclose(search);
}

// Writes text into a new file beside the profile, puts it on the disk and
// gives it a fresh name (in temp). 1 = done; 0 = failed while writing or
// naming (errno); -1 = no new file could be made.
int WriteNewFile(const CMyStr& prefix, const CMyStr& text, int unnamed, CMyStr& temp)
{
    int n = 1;
    auto name = [&]() {
        temp.Format("%s%u-%d.tmp", (const char*)prefix, (unsigned)GetCurrentProcessId(), n++);
    };
    name();
    int fd = CreateNewFile(temp, unnamed);
    while (fd < 0 && errno == EEXIST && n <= 100) {
        name();
        fd = CreateNewFile(temp, unnamed);
    }
    if (fd < 0) return -1;
    bool done = WriteAll(fd, text, text.GetLength()) && _commit(fd) == 0;
    while (done && NameNewFile(fd, temp) != 1) {
        if (errno != EEXIST || n > 100) done = false;
        else name();
    }
    int saved = errno;
    if (_close(fd) != 0 && done) {
        saved = errno;
        done = false;
    }
    // The name carries this process's id: whatever has it now is ours.
    if (!done) _unlink(temp);
    errno = saved;
    return done ? 1 : 0;
}

}  // namespace

// Writes text to a new file beside the profile, puts it on the disk and
// moves it over the profile, which keeps its owner and permissions. A
// profile that may not be written (read-only) is left alone; one that
// cannot be replaced by a new file is written in place. 1 = written.
int CProfile::ReplaceFileText(const CMyStr& text)
{
    CMyStr target = m_file.GetPath();
    if (target.IsEmpty()) return 0;
    // A profile reached through a symbolic link stays a link: the file it
    // leads to is the one replaced, from a temporary file beside it, or
    // created when it does not exist yet.
    char linked[4096];
    int link = LinkedFilePath(target, linked, sizeof(linked));
    if (link < 0) return WriteInPlace(target, text);
    if (link == 1) target = linked;
    struct _stat status;
    bool exists = _stat(target, &status) == 0;
    if (exists) {
        if ((status.st_mode & _S_IFMT) != _S_IFREG) return 0;
        if (_access(target, 2) != 0) return 0;
        // A new file would carry only one of the file's names.
        if (FileLinkCount(target) > 1) return WriteInPlace(target, text);
    }

    const CMyStr prefix = TempPrefix(target);
    RemoveStaleTempFiles(prefix);
    CMyStr temp;
    int made = WriteNewFile(prefix, text, 1, temp);
    if (made == 0) made = WriteNewFile(prefix, text, 0, temp);  // one with a name from the start
    if (made < 0) return WriteInPlace(target, text);             // e.g. a folder of another user
    if (made == 0) return 0;
    if (CommitFile(temp, target) == 1) return 1;
    int reason = errno;
    _unlink(temp);
    // Held open, or an owner the new file cannot take: the file itself.
    if (exists && (reason == EACCES || reason == EPERM || reason == EBUSY))
        return WriteInPlace(target, text);
    errno = reason;
    return 0;
}
