// The profile's text rules: physical pieces, logical lines, sections.
#include "profile_text.h"

#include "general.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace profiletext {

namespace {

// One physical piece as a line read with a 4096-byte buffer returns it.
struct Piece {
    int start;
    int contentEnd;  // before the LF (and a CR right before it)
    int next;        // after the LF
    bool terminated;
    // A zero byte ends the visible text, as it would in a C string, but the bytes after it still
    // belong to the piece up to contentEnd.
    int viewLength;  // the content up to its first zero byte
};

Piece ReadPiece(const char* data, int length, int pos)
{
    Piece piece;
    piece.start = pos;
    // At most kMaxLine bytes are searched. A line of exactly 4095 characters plus LF gives an
    // unterminated 4095-byte piece and then a piece holding only the LF, as fgets with a 4096-byte
    // buffer would.
    int limit = length - pos > kMaxLine ? pos + kMaxLine : length;
    const char* lf = static_cast<const char*>(memchr(data + pos, '\n', (size_t)(limit - pos)));
    if (lf != nullptr) {
        int at = (int)(lf - data);
        piece.next = at + 1;
        piece.terminated = true;
        // A CR is dropped only when it sits right before the LF inside this piece.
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
    // Only the visible text counts, so a backslash after a zero byte does not continue the line.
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
    // Every escape shrinks the text, so length bytes are always enough: "a", TAB, "b", backslash,
    // "n" (5 bytes) becomes "a b" followed by LF (4 bytes).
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
    // A null or empty path counts as a missing file.
    if (path == nullptr || path[0] == 0) return READ_MISSING;
    FILE* file = fopen(path, "rb");
    // When the file cannot be opened, whether it exists decides between unreadable and missing.
    if (file == nullptr) return FileExists(path) ? READ_UNREADABLE : READ_MISSING;
    // Read straight into a text of the file's size: no copies.
    struct _stat status;
    int result = READ_DONE;
    if (_fstat(_fileno(file), &status) != 0 || (status.st_mode & _S_IFMT) == _S_IFDIR) {
        result = READ_UNREADABLE;
    } else if ((long long)status.st_size > (long long)kMaxFileSize) {
        result = READ_TOO_LARGE;
    } else {
        int size = (int)status.st_size;
        // One byte more tells a file that grew meanwhile.
        char* data = out.GetBufferSetLength(size + 1);
        // If stat gave 100 bytes, 101 bytes are asked for; getting all 101 means the file grew.
        size_t got = fread(data, 1, (size_t)size + 1, file);
        if (ferror(file)) {
            result = READ_UNREADABLE;
        } else if (got > (size_t)size) {
            // It grew: the rest in pieces, bounded all the same.
            std::string all(data, got);
            char chunk[16384];
            size_t n;
            // The loop stops before a chunk would push the text over kMaxFileSize. A chunk left
            // unread then makes the result READ_TOO_LARGE.
            while ((n = fread(chunk, 1, sizeof chunk, file)) > 0 &&
                   all.size() + n <= (size_t)kMaxFileSize)
                all.append(chunk, n);
            if (ferror(file)) result = READ_UNREADABLE;
            else if (n > 0 || all.size() > (size_t)kMaxFileSize) result = READ_TOO_LARGE;
            else out.SetBinary(all.data(), (int)all.size());
            got = 0;
        }
        if (result == READ_DONE && got <= (size_t)size) out.ReleaseBuffer((int)got);
    }
    // A failing close also makes the read count as failed.
    if (fclose(file) != 0 && result == READ_DONE) result = READ_UNREADABLE;
    if (result != READ_DONE) out.Empty();
    return result;
}

namespace {

// Section numbers by name hash, in a compact open-addressed table (a
// profile may hold hundreds of thousands of sections).
class SectionIndex {
public:
    // The section number of hash, or -1.
    int Find(DWORD hash) const
    {
        if (m_slots.empty()) return -1;
        // The slot count is a power of two, so the mask wraps the probe. The table is at most half
        // full, so the probe always reaches a free slot.
        for (size_t at = Start(hash);; at = (at + 1) & (m_slots.size() - 1)) {
            int entry = m_slots[at];
            if (entry == 0) return -1;
            // Sections are told apart by hash alone; two names with equal hashes count as the same
            // section.
            if (m_hashes[(size_t)entry - 1] == hash) return entry - 1;
        }
    }
    // Adds hash as the next section number and returns that number.
    int Add(DWORD hash)
    {
        // The table grows to keep it at most half full. With 32 sections in 64 slots, adding a
        // 33rd gives 66 > 64, so it grows to 128 slots first.
        if ((m_hashes.size() + 1) * 2 > m_slots.size()) Grow();
        m_hashes.push_back(hash);
        Place((int)m_hashes.size());
        return (int)m_hashes.size() - 1;
    }

private:
    std::vector<DWORD> m_hashes;  // by section number
    std::vector<int> m_slots;     // section number + 1, 0 = free

    // The multiplication spreads the hash bits before the mask keeps the low bits.
    size_t Start(DWORD hash) const { return (size_t)(hash * 2654435761u) & (m_slots.size() - 1); }
    void Place(int entry)
    {
        size_t at = Start(m_hashes[(size_t)entry - 1]);
        while (m_slots[at] != 0) at = (at + 1) & (m_slots.size() - 1);
        m_slots[at] = entry;
    }
    void Grow()
    {
        m_slots.assign(m_slots.empty() ? 64 : m_slots.size() * 2, 0);
        // Slot positions depend on the table size, so every entry is placed again after growing.
        for (size_t i = 1; i <= m_hashes.size(); ++i) Place((int)i);
    }
};

}  // namespace

void Walk(const char* data, int length, int raw, Visitor& visitor, bool& pendingAtEnd,
          const char*& lineEnd)
{
    pendingAtEnd = false;
    lineEnd = nullptr;

    SectionIndex sectionByHash;
    int current = -1;
    DWORD currentHash = 0;
    // joined needs no terminating zero, because its length is always tracked in used.
    char joined[kMaxLine];
    int pos = 0;

    auto noteLineEnd = [&lineEnd](const Piece& piece) {
        if (lineEnd == nullptr && piece.terminated)
            lineEnd = piece.contentEnd < piece.next - 1 ? "\r\n" : "\n";
    };

    while (pos < length) {
        Piece first = ReadPiece(data, length, pos);
        noteLineEnd(first);
        const char* view = data + first.start;

        // A line whose first byte is zero has an empty view and is skipped like an empty line.
        if (first.viewLength == 0 || view[0] == ' ' || view[0] == '#' || view[0] == ';') {
            pos = first.next;  // empty line or comment
            continue;
        }

        Line line;
        line.start = first.start;
        line.valueStart = -1;

        if (view[0] == '[') {
            // "[main]" gives "main", "[main" gives "main" and "[]" gives the empty name. Only the
            // first piece is used; the rest of a longer header is walked as separate lines.
            int nameLength = first.viewLength - 1;
            if (nameLength > 0 && view[first.viewLength - 1] == ']') --nameLength;
            line.name.SetBinary(view + 1, nameLength);
            line.kind = LINE_HEADER;
            line.end = first.contentEnd;
            line.next = first.next;
            line.terminated = first.terminated;
            line.sectionHash = HashStringNoCase(line.name);
            currentHash = line.sectionHash;
            // Names are compared through a case-insensitive hash, so "[Main]" after "[main]" gets
            // the same number with added false.
            current = sectionByHash.Find(line.sectionHash);
            bool added = current < 0;
            if (added) current = sectionByHash.Add(line.sectionHash);
            visitor.OnHeader(line, current, added);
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
            // firstTaken records how many bytes of the first piece went into joined; valueStart is
            // worked out from it below.
            if (piece.start == first.start) firstTaken = take;
            int room = kMaxLine - used;
            // Text beyond 4095 joined bytes is dropped, but its pieces are still consumed.
            if (take > room) take = room;
            memcpy(joined + used, data + piece.start, (size_t)take);
            used += take;
            if (!continues) break;
            // A backslash on the piece that ends the data leaves nothing to join. The unfinished
            // line is dropped and the walk ends.
            if (piece.next >= length) {
                pending = true;
                break;
            }
            piece = ReadPiece(data, length, piece.next);
            noteLineEnd(piece);
        }
        if (pending) {
            pendingAtEnd = true;
            break;
        }
        pos = piece.next;

        // The first '=' splits the line, so a value may contain '=': "a = b=c" gives key "a" and
        // value "b=c".
        const char* equals = static_cast<const char*>(memchr(joined, '=', (size_t)used));
        // Candidates without '=' or before any header are skipped and reported to no visitor.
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
        line.sectionHash = currentHash;
        line.name.SetBinary(joined, keyEnd);
        if (!raw) {
            // Blanks are trimmed before decoding, so "k=v" followed by a TAB reads as "v" followed
            // by a blank.
            DecodeValue(joined + valueBegin, valueEnd - valueBegin, line.value);
        } else {
            line.value.SetBinary(joined + valueBegin, valueEnd - valueBegin);
        }
        // valueStart is set only when '=' lies among the first piece's taken bytes; its blanks are
        // skipped within that piece only.
        if (eq < firstTaken) {
            int at = first.start + eq + 1;
            int firstEnd = first.start + firstTaken;
            while (at < firstEnd && data[at] == ' ') ++at;
            line.valueStart = at;
        }
        visitor.OnKey(line, current);
    }
}

namespace {

// Collects the whole parse.
class Collector : public Visitor {
public:
    explicit Collector(Parsed& out) : m_out(out) {}
    void OnHeader(const Line& line, int section, bool added) override
    {
        // A repeated header adds no section, but its line is still recorded in lines.
        if (added) {
            Section entry;
            entry.name = line.name;
            entry.hash = line.sectionHash;
            m_out.sections.push_back(entry);
        }
        (void)section;
        m_out.lines.push_back(line);
    }
    void OnKey(const Line& line, int section) override
    {
        Pair pair;
        pair.key = line.name;
        pair.value = line.value;
        // Sections are pushed only for added headers, in the same order Walk numbers them, so
        // section indexes the matching entry.
        m_out.sections[(size_t)section].pairs.push_back(pair);
        m_out.lines.push_back(line);
    }

private:
    Parsed& m_out;
};

}  // namespace

void Parse(const char* data, int length, int raw, Parsed& out)
{
    // Clearing first makes a reused Parsed hold only this text's lines and sections.
    out.lines.clear();
    out.sections.clear();
    Collector collector(out);
    Walk(data, length, raw, collector, out.pendingAtEnd, out.lineEnd);
}

}  // namespace profiletext
