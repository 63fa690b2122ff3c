// CProfile: writing. Single values are edited into the file text in place;
// the new text replaces the file in one step through a temporary file.
#include "profile.h"

#include "general.h"
#include "profile_text.h"

#include <cerrno>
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
    if (m_unreadable) return 0;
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

// Writes text to a new file beside the profile, puts it on the disk and
// moves it over the profile. The profile keeps its permission bits; one
// that may not be written (read-only) is left alone. 1 = replaced.
int CProfile::ReplaceFileText(const CMyStr& text)
{
    CMyStr target = m_file.GetPath();
    if (target.IsEmpty()) return 0;
    // A profile reached through a symbolic link stays a link: the file it
    // leads to is the one replaced, from a temporary file beside it.
    char linked[4096];
    if (LinkedFilePath(target, linked, sizeof(linked)) == 1) target = linked;
    struct _stat status;
    bool exists = _stat(target, &status) == 0;
    if (exists) {
        if ((status.st_mode & _S_IFMT) != _S_IFREG) return 0;
        if (_access(target, 2) != 0) return 0;
    }

    // A name of our own in the same folder, created exclusively and
    // readable by the owner only until it is complete.
    CMyStr temp;
    int fd = -1;
    for (int n = 1; n <= 100 && fd < 0; ++n) {
        temp.Format("%s.%u-%u-%d.tmp", (const char*)target, (unsigned)GetCurrentProcessId(),
                    (unsigned)GetThreadId(), n);
        fd = _open(temp, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
        if (fd < 0 && errno != EEXIST) return 0;
    }
    if (fd < 0) return 0;

    bool written = false;
    FILE* stream = _fdopen(fd, "wb");
    if (stream == nullptr) {
        _close(fd);
    } else {
        size_t size = (size_t)text.GetLength();
        written = (size == 0 || fwrite((const char*)text, 1, size, stream) == size) &&
                  FlushFileToDisk(stream) == 1;
        if (fclose(stream) != 0) written = false;
    }
    if (written && exists) {
        // Best effort: a profile whose bits cannot be copied gets the
        // owner-only bits of the new file.
        _chmod(temp, (int)(status.st_mode & 07777));
    }
    if (!written || CommitFile(temp, target) != 1) {
        _unlink(temp);
        return 0;
    }
    return 1;
}
