// CProfile: writing. Single values are edited into the file text in place;
// the new text replaces the file in one step through a temporary file.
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
using profiletext::Section;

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
    const Section& only = parsed.sections[0];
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

int CProfile::WriteEntry(const char* section, const char* key, const char* value, int mode)
{
    if (section == nullptr || (key == nullptr && mode != 1)) return 0;
    if (value == nullptr) value = "";

    // Always edit the file as it is now, not as it was when it was read.
    CMyStr text;
    int state = profiletext::ReadWholeFile(m_file.GetPath(), text);
    if (state < 0) {
        ForgetKnownText();
        return 0;  // there, but not readable: never overwrite it
    }
    const int length = text.GetLength();
    // Text this object read or wrote last need not be parsed again.
    if (m_knownParse == nullptr || !SameBytes(text, m_knownText)) {
        Parsed* fresh = new Parsed();
        profiletext::Parse(text, length, m_raw, *fresh);
        KeepKnownText(text, fresh);
    }
    const Parsed& parsed = *m_knownParse;
    const char* le = parsed.lineEnd != nullptr ? parsed.lineEnd : m_file.GetLineEnd();
    if (le == nullptr) le = "\r\n";
    const DWORD sectionHash = HashStringNoCase(section);

    std::vector<Section> expected;
    CMyStr updated;

    if (key == nullptr) {
        expected = parsed.sections;
        // Removal: every block of the section, from its header up to the
        // next header of another section or the end.
        int at = profiletext::FindSection(expected, section);
        if (at < 0) return 1;  // the file holds no such section
        expected.erase(expected.begin() + at);
        int kept = 0;
        int removeFrom = -1;
        for (const Line& line : parsed.lines) {
            if (line.kind != profiletext::LINE_HEADER) continue;
            if (removeFrom >= 0) {
                updated += Slice(text, kept, removeFrom);
                kept = line.start;
                removeFrom = -1;
            }
            if (line.sectionHash == sectionHash) removeFrom = line.start;
        }
        if (removeFrom >= 0) {
            updated += Slice(text, kept, removeFrom);
            kept = length;
        }
        updated += Slice(text, kept, length);
    } else {
        CMyStr readBack;
        if (!ValueAsRead(section, key, value, m_raw, readBack)) return 0;
        const DWORD keyHash = HashStringNoCase(key);
        const Line* keyLine = nullptr;
        const Line* header = nullptr;
        for (const Line& line : parsed.lines) {
            if (line.sectionHash != sectionHash) continue;
            if (line.kind == profiletext::LINE_HEADER && header == nullptr) header = &line;
            if (line.kind == profiletext::LINE_KEY && HashStringNoCase(line.name) == keyHash) {
                keyLine = &line;
                break;
            }
        }
        // A line cut by the length limit has no line end of its own: there
        // is no place to end an edited line.
        auto cutByLimit = [length](const Line& line) {
            return !line.terminated && line.next < length;
        };
        if (keyLine != nullptr) {
            // Replace the value, keeping the key as written and the line end.
            if (state == 1 && SameBytes(keyLine->value, readBack)) return 1;  // nothing to do
            if (cutByLimit(*keyLine)) return 0;
            int delta = 0;
            if (LineEditReadsBack(text, *keyLine, value, readBack, m_raw, delta)) {
                const int from = keyLine->valueStart;
                const size_t edited = (size_t)(keyLine - parsed.lines.data());
                updated = Slice(text, 0, from) + value + Slice(text, keyLine->end, length);
                if (ReplaceFileText(updated) != 1) {
                    ForgetKnownText();
                    return 0;
                }
                // What the file reads now: this value changed, the lines
                // behind it moved by delta.
                Parsed& known = *m_knownParse;
                Line& line = known.lines[edited];
                line.end += delta;
                line.next += delta;
                line.value = readBack;
                for (size_t i = edited + 1; i < known.lines.size(); ++i) {
                    Line& after = known.lines[i];
                    after.start += delta;
                    after.end += delta;
                    after.next += delta;
                    if (after.valueStart >= 0) after.valueStart += delta;
                }
                Section& stored = known.sections[(size_t)profiletext::FindSection(known.sections, section)];
                stored.pairs[(size_t)profiletext::FindPair(stored, key)].value = readBack;
                m_knownText = updated;
                return 1;
            }
        }
        expected = parsed.sections;
        int at = profiletext::FindSection(expected, section);
        if (keyLine != nullptr) {
            Section& target = expected[(size_t)at];
            target.pairs[(size_t)profiletext::FindPair(target, key)].value = readBack;
            int from = keyLine->valueStart;
            updated = Slice(text, 0, from >= 0 ? from : keyLine->start);
            if (from < 0) updated += CMyStr(key) + "=";
            updated += value;
            updated += Slice(text, keyLine->end, length);
        } else if (header != nullptr) {
            // A new key becomes the first line of the section.
            if (cutByLimit(*header)) return 0;
            profiletext::Pair pair;
            pair.key = key;
            pair.value = readBack;
            Section& target = expected[(size_t)at];
            target.pairs.insert(target.pairs.begin(), pair);
            updated = Slice(text, 0, header->next);
            if (!header->terminated) updated += le;
            updated += CMyStr(key) + "=" + value + le;
            updated += Slice(text, header->next, length);
        } else {
            // A new section at the end of the file.
            Section added;
            added.name = section;
            added.hash = sectionHash;
            profiletext::Pair pair;
            pair.key = key;
            pair.value = readBack;
            added.pairs.push_back(pair);
            expected.push_back(added);
            updated = text;
            if (length > 0) updated += le;
            updated += CMyStr("[") + section + "]" + le + key + "=" + value + le;
        }
    }

    if (state == 1 && SameBytes(updated, text)) return 1;
    // The new text must read back as the old one with just this change;
    // otherwise the edit point was not sound and the file stays as it is.
    Parsed* check = new Parsed();
    profiletext::Parse(updated, updated.GetLength(), m_raw, *check);
    if (check->pendingAtEnd != parsed.pendingAtEnd ||
        !profiletext::SameSections(check->sections, expected)) {
        delete check;
        return 0;
    }
    if (ReplaceFileText(updated) != 1) {
        delete check;
        ForgetKnownText();
        return 0;
    }
    KeepKnownText(updated, check);
    return 1;
}

int CProfile::Save()
{
    if (m_loadStatus < 0) return 0;
    ForgetKnownText();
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
    bool named = false;
    while (done && !(named = NameNewFile(fd, temp) == 1)) {
        if (errno != EEXIST || n > 100) done = false;
        else name();
    }
    int saved = errno;
    if (_close(fd) != 0 && done) {
        saved = errno;
        done = false;
    }
    if (!done && named) _unlink(temp);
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
