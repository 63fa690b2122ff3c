// The profile's text rules: physical pieces, logical lines, sections.
#include "profile_text.h"

#include "general.h"

#include <cstdio>
#include <cstring>
#include <unordered_map>

namespace profiletext {

namespace {

// One physical piece as a line read with a 4096-byte buffer returns it.
struct Piece {
    int start;
    int contentEnd;  // before the LF (and a CR right before it)
    int next;        // after the LF
    bool terminated;
    int viewLength;  // the content up to its first zero byte
};

Piece ReadPiece(const char* data, int length, int pos)
{
    Piece piece;
    piece.start = pos;
    int limit = length - pos > kMaxLine ? pos + kMaxLine : length;
    const char* lf = static_cast<const char*>(memchr(data + pos, '\n', (size_t)(limit - pos)));
    if (lf != nullptr) {
        int at = (int)(lf - data);
        piece.next = at + 1;
        piece.terminated = true;
        piece.contentEnd = (at > pos && data[at - 1] == '\r') ? at - 1 : at;
    } else {
        piece.contentEnd = limit;
        piece.next = limit;
        piece.terminated = false;
    }
    const char* zero =
        static_cast<const char*>(memchr(data + pos, 0, (size_t)(piece.contentEnd - pos)));
    piece.viewLength = zero != nullptr ? (int)(zero - (data + pos)) : piece.contentEnd - pos;
    return piece;
}

bool EndsWithBackslash(const char* data, const Piece& piece)
{
    return piece.viewLength > 0 && data[piece.start + piece.viewLength - 1] == '\\';
}

// Every tab becomes a blank, then every backslash-r a CR and every
// backslash-n a LF (the same as replacing them one after the other).
void DecodeValue(const char* text, int length, CMyStr& out)
{
    if (length <= 0) {
        out.Empty();
        return;
    }
    char* target = out.GetBufferSetLength(length);
    int used = 0;
    for (int i = 0; i < length; ++i) {
        char c = text[i];
        if (c == '\t') {
            c = ' ';
        } else if (c == '\\' && i + 1 < length && (text[i + 1] == 'r' || text[i + 1] == 'n')) {
            c = text[++i] == 'r' ? '\r' : '\n';
        }
        target[used++] = c;
    }
    out.ReleaseBuffer(used);
}

}  // namespace

int ReadWholeFile(const char* path, CMyStr& out)
{
    out.Empty();
    if (path == nullptr || path[0] == 0) return 0;
    FILE* file = fopen(path, "rb");
    if (file == nullptr) return FileExists(path) ? -1 : 0;
    std::vector<char> data;
    char chunk[16384];
    bool failed = false;
    for (;;) {
        size_t got = fread(chunk, 1, sizeof chunk, file);
        if (got > 0) {
            if (data.size() + got > (size_t)kMaxFileSize) {
                failed = true;
                break;
            }
            data.insert(data.end(), chunk, chunk + got);
        }
        if (got < sizeof chunk) {
            if (ferror(file)) failed = true;
            break;
        }
    }
    if (fclose(file) != 0) failed = true;
    if (failed) return -1;
    if (!data.empty()) out.SetBinary(data.data(), (int)data.size());
    return 1;
}

void Parse(const char* data, int length, int raw, Parsed& out)
{
    out.lines.clear();
    out.sections.clear();
    out.pendingAtEnd = false;
    out.lineEnd = nullptr;

    std::unordered_map<DWORD, int> sectionByHash;
    int current = -1;
    char joined[kMaxLine];
    int pos = 0;

    auto noteLineEnd = [&out](const Piece& piece) {
        if (out.lineEnd == nullptr && piece.terminated)
            out.lineEnd = piece.contentEnd < piece.next - 1 ? "\r\n" : "\n";
    };

    while (pos < length) {
        Piece first = ReadPiece(data, length, pos);
        noteLineEnd(first);
        const char* view = data + first.start;

        if (first.viewLength == 0 || view[0] == ' ' || view[0] == '#' || view[0] == ';') {
            pos = first.next;  // empty line or comment
            continue;
        }

        Line line;
        line.start = first.start;
        line.valueStart = -1;

        if (view[0] == '[') {
            int nameLength = first.viewLength - 1;
            if (nameLength > 0 && view[first.viewLength - 1] == ']') --nameLength;
            line.name.SetBinary(view + 1, nameLength);
            line.kind = LINE_HEADER;
            line.end = first.contentEnd;
            line.next = first.next;
            line.terminated = first.terminated;
            line.sectionHash = HashStringNoCase(line.name);
            auto found = sectionByHash.find(line.sectionHash);
            if (found != sectionByHash.end()) {
                current = found->second;
            } else {
                Section section;
                section.name = line.name;
                section.hash = line.sectionHash;
                out.sections.push_back(section);
                current = (int)out.sections.size() - 1;
                sectionByHash[line.sectionHash] = current;
            }
            out.lines.push_back(line);
            pos = first.next;
            continue;
        }

        // A key line candidate: join its continuation pieces, bounded.
        int used = 0;
        int firstTaken = 0;
        bool pending = false;
        Piece piece = first;
        for (;;) {
            bool continues = EndsWithBackslash(data, piece);
            int take = piece.viewLength - (continues && !raw ? 1 : 0);
            if (piece.start == first.start) firstTaken = take;
            int room = kMaxLine - used;
            if (take > room) take = room;
            memcpy(joined + used, data + piece.start, (size_t)take);
            used += take;
            if (!continues) break;
            if (piece.next >= length) {
                pending = true;
                break;
            }
            piece = ReadPiece(data, length, piece.next);
            noteLineEnd(piece);
        }
        if (pending) {
            out.pendingAtEnd = true;
            break;
        }
        pos = piece.next;

        const char* equals = static_cast<const char*>(memchr(joined, '=', (size_t)used));
        if (current < 0 || equals == nullptr) continue;

        int eq = (int)(equals - joined);
        int keyEnd = eq;
        while (keyEnd > 0 && joined[keyEnd - 1] == ' ') --keyEnd;
        int valueBegin = eq + 1;
        while (valueBegin < used && joined[valueBegin] == ' ') ++valueBegin;
        int valueEnd = used;
        while (valueEnd > valueBegin && joined[valueEnd - 1] == ' ') --valueEnd;

        line.kind = LINE_KEY;
        line.end = piece.contentEnd;
        line.next = piece.next;
        line.terminated = piece.terminated;
        line.sectionHash = out.sections[(size_t)current].hash;
        line.name.SetBinary(joined, keyEnd);
        if (!raw) {
            DecodeValue(joined + valueBegin, valueEnd - valueBegin, line.value);
        } else {
            line.value.SetBinary(joined + valueBegin, valueEnd - valueBegin);
        }
        if (eq < firstTaken) {
            int at = first.start + eq + 1;
            int firstEnd = first.start + firstTaken;
            while (at < firstEnd && data[at] == ' ') ++at;
            line.valueStart = at;
        }
        Pair pair;
        pair.key = line.name;
        pair.value = line.value;
        out.sections[(size_t)current].pairs.push_back(pair);
        out.lines.push_back(line);
    }
}

int FindSection(const std::vector<Section>& sections, const char* name)
{
    DWORD hash = HashStringNoCase(name);
    for (size_t i = 0; i < sections.size(); ++i) {
        if (sections[i].hash == hash) return (int)i;
    }
    return -1;
}

int FindPair(const Section& section, const char* key)
{
    DWORD hash = HashStringNoCase(key);
    for (size_t i = 0; i < section.pairs.size(); ++i) {
        if (HashStringNoCase(section.pairs[i].key) == hash) return (int)i;
    }
    return -1;
}

static bool SameText(const CMyStr& a, const CMyStr& b)
{
    return a.GetLength() == b.GetLength() &&
           memcmp((const char*)a, (const char*)b, (size_t)a.GetLength()) == 0;
}

bool SameSections(const std::vector<Section>& a, const std::vector<Section>& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (!SameText(a[i].name, b[i].name) || a[i].pairs.size() != b[i].pairs.size())
            return false;
        for (size_t j = 0; j < a[i].pairs.size(); ++j) {
            if (!SameText(a[i].pairs[j].key, b[i].pairs[j].key) ||
                !SameText(a[i].pairs[j].value, b[i].pairs[j].value))
                return false;
        }
    }
    return true;
}

}  // namespace profiletext
