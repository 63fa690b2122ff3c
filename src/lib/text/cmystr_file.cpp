// Counted string: whole-file and line-mode loading, saving, and the MIME
// attachment block of a file. Files are the runtime library's buffered
// files; every failure is a result (0), never an exception.
#include "cmystr.h"
#include "cmystr_block.h"

#include <cstdio>
#include <cstring>

namespace {

// Descriptors of the standard streams (the same numbers on every platform).
const int kStdinDescriptor = 0;
const int kStdoutDescriptor = 1;

// Line pieces of the line mode: at most 4,095 characters each.
const int kLineLimit = 4096;

// Reads a stream of unknown size (standard input, a pipe) to its end.
// Returns false when it holds more than a string can.
bool ReadToEnd(FILE* stream, CMyStr& text)
{
    char chunk[65536];
    for (;;) {
        size_t got = fread(chunk, 1, sizeof chunk, stream);
        if (got == 0) break;
        if ((int64_t)text.GetLength() + (int64_t)got > cmystr_block::kMaxLength) return false;
        CMyStr piece;
        piece.SetBinary(chunk, (int)got);
        text += piece;
    }
    return true;
}

// The whole content of an open stream: by its size when it can seek, else
// to its end. Returns the number of bytes or -1 when too big.
int ReadWhole(FILE* stream, CMyStr& text)
{
    long size = -1;
    if (fseek(stream, 0, SEEK_END) == 0) {
        size = ftell(stream);
        if (fseek(stream, 0, SEEK_SET) != 0) size = -1;
    }
    if (size < 0) {
        clearerr(stream);
        return ReadToEnd(stream, text) ? text.GetLength() : -1;
    }
    if (size == 0) return 0;
    if ((int64_t)size > cmystr_block::kMaxLength) return -1;
    char* buffer = text.GetBuffer((int)size);
    size_t got = fread(buffer, 1, (size_t)size, stream);
    text.ReleaseBuffer((int)got);
    text.FreeExtra();
    return (int)got;
}

// Appends the lines of a stream that do not begin with '#', each with its
// line end; returns the number of characters appended.
int ReadLines(FILE* stream, CMyStr& text)
{
    char line[kLineLimit + 1];
    int appended = 0;
    for (;;) {
        memset(line, 0, sizeof line);
        if (fgets(line, kLineLimit, stream) == nullptr) break;
        int length = (int)strlen(line);
        if (length == 0 || line[0] == '#') continue;
        if ((int64_t)text.GetLength() + length > cmystr_block::kMaxLength) break;
        text += line;
        appended += length;
    }
    return appended;
}

}  // namespace

int CMyStr::LoadFromFile(const char* fileName, bool lines)
{
    Empty();
    if (fileName == nullptr || *fileName == '\0') return 0;

    const bool useStdin = strcmp(fileName, "stdin") == 0;
    FILE* stream;
    if (useStdin) {
        _setmode(kStdinDescriptor, _O_BINARY);
        stream = stdin;
    } else {
        stream = fopen(fileName, lines ? "r" : "rb");
        if (stream == nullptr) return 0;
    }

    int result;
    CMyStr text;
    try {
        result = lines ? ReadLines(stream, text) : ReadWhole(stream, text);
    } catch (...) {
        if (!useStdin) fclose(stream);
        throw;
    }
    const bool closed = useStdin || fclose(stream) == 0;
    if (result <= 0 || !closed) return 0;
    *this = text;
    return result;
}

int CMyStr::SaveToFile(const char* fileName) const
{
    if (fileName == nullptr || *fileName == '\0') return 0;
    const int length = GetLength();

    if (strcmp(fileName, "stdout") == 0) {
        fflush(stdout);
        _setmode(kStdoutDescriptor, _O_BINARY);
        size_t written = length > 0 ? fwrite(m_pchData, 1, (size_t)length, stdout) : 0;
        if (fflush(stdout) != 0) return 0;
        return (int)written;
    }

    FILE* stream = fopen(fileName, "w+b");
    if (stream == nullptr) return 0;
    size_t written = length > 0 ? fwrite(m_pchData, 1, (size_t)length, stream) : 0;
    // Data that did not reach the file is no success.
    if (fclose(stream) != 0) return 0;
    return (int)written;
}

int CMyStr::LoadAsMimeAttachment(const char* fileName)
{
    Empty();
    if (fileName == nullptr || *fileName == '\0') return 0;
    FILE* stream = fopen(fileName, "rb");
    if (stream == nullptr) return 0;

    CMyStr body;
    int result;
    try {
        result = ReadWhole(stream, body);
    } catch (...) {
        fclose(stream);
        throw;
    }
    if (fclose(stream) != 0 || result < 0) return 0;

    const char* base = fileName;
    for (const char* p = fileName; *p != '\0'; ++p)
        if (*p == '/' || *p == '\\') base = p + 1;
    const char* dot = strchr(base, '.');
    const char* extension = dot != nullptr ? dot : "";

    CMyStr block;
    block.Format(
        "Content-Type: %s; name=\"%s\"\r\n"
        "Content-Transfer-Encoding: base64\r\n"
        "Content-Disposition: attachment; filename=\"%s\"\r\n"
        "\r\n",
        GetMimeType(extension), base, base);
    body.Base64Encode();
    block += body;
    *this = block;
    return GetLength();
}
