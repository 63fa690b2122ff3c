#include "clogfile.h"

#include "cmytime.h"
#include "error.h"
#include "general.h"

#include <cstdarg>
#include <cstring>
#include <string>

namespace {
const char kUnit[] = "clogfile.cpp";

// Size limit of the constructor that takes a name and the append flag.
const int kDefaultMaxSize = 1000000;

const char kContinueHeader[] =
    "********************************************************************************";

void WriteReportLine(void* context, const char* line)
{
    static_cast<CLogFile*>(context)->WriteRaw(line);
}
}  // namespace

CLogFile::CLogFile(int appendFlag, int maxBytes, int permission)
    : CMyFile(), append(appendFlag != 0 ? 1 : 0), maxSize(maxBytes), startTicks(0), echo(0)
{
    mode = (unsigned)permission;
    DeriveLogName();
    OpenLog();
}

CLogFile::CLogFile(const char* fileName)
    : CMyFile(fileName), append(0), maxSize(-1), startTicks(0), echo(0)
{
    OpenLog();
}

CLogFile::CLogFile(const char* fileName, int appendFlag)
    : CMyFile(fileName), append(appendFlag != 0 ? 1 : 0), maxSize(kDefaultMaxSize), startTicks(0),
      echo(0)
{
    OpenLog();
}

CLogFile::CLogFile(const char* fileName, int appendFlag, int maxBytes)
    : CMyFile(fileName), append(appendFlag != 0 ? 1 : 0), maxSize(maxBytes), startTicks(0), echo(0)
{
    OpenLog();
}

CLogFile::~CLogFile()
{
}

void CLogFile::DeriveLogName()
{
    const char* module = GetModulePath();
    if (module == nullptr) return;
    // Only a '.' of the program's own name starts its extension: a '.' in a
    // folder name is kept (an executable need not have an extension).
    SetPath(ChangeExtension(module, ".log"));
}

CMyStr CLogFile::BackupName(const char* fileName)
{
    return ChangeExtension(fileName, ".bak");
}

void CLogFile::OpenLog()
{
    startTicks = GetTicks();

    if (append == 1) {
        FILE* f = path.IsEmpty() ? nullptr : fopen(path, "rb");
        struct _stat status;
        bool regular = f != nullptr && _fstat(_fileno(f), &status) == 0 &&
                       (status.st_mode & _S_IFMT) == _S_IFREG;
        if (f == nullptr) {
            append = 0;
        } else if (maxSize < 1 || !regular) {
            // No size check (a device or a folder is never moved away).
            fclose(f);
        } else {
            long fileSize = -1;
            if (fseek(f, 0, SEEK_END) == 0) fileSize = ftell(f);
            fclose(f);
            // A size that cannot be told is beyond any limit.
            // The old backup goes only with the move itself; a log that
            // cannot be moved away is continued, never cut.
            if ((fileSize < 0 || fileSize > (long)maxSize) &&
                RenameReplacing(path, BackupName(path)) == 1)
                append = 0;
        }
    }

    if (append == 1) {
        WriteLines(kContinueHeader, 1);
        return;
    }

    FILE* f = path.IsEmpty() ? nullptr : fopen(path, "wb");
    if (f == nullptr) return;
    fclose(f);
    CMyStr now = CMyTime::GetCurrentTime().FormatIsoDateTime();
    WriteLines(now, 1);
    if (mode != 0) ChangeMode((int)mode);
}

void CLogFile::Print(const char* format, ...)
{
    if (!IsValidPtr(format)) AssertFail(kUnit, __LINE__);
    CMyStr text;
    va_list args;
    va_start(args, format);
    text.FormatV(format, args);
    va_end(args);
    WriteLines(text, 1);
}

void CLogFile::Write(const CMyStr& text)
{
    WriteLines(text, 1);
}

void CLogFile::WriteRaw(const char* text)
{
    WriteLines(text, 0);
}

void CLogFile::WriteError(const CError& error)
{
    error.GetReportLines(WriteReportLine, this);
}

CLogFile& CLogFile::SetEcho(int on)
{
    echo = on;
    return *this;
}

void CLogFile::WriteLines(const char* text, int prefix)
{
    if (text == nullptr || path.IsEmpty()) return;
    FILE* f = fopen(path, "ab");
    if (f == nullptr) return;
    // One line per CR LF-separated piece; a lone CR or LF does not split.
    const char* piece = text;
    for (;;) {
        const char* end = strstr(piece, "\r\n");
        if (end == nullptr) {
            WriteLogLine(f, piece, prefix);
            break;
        }
        std::string line(piece, (size_t)(end - piece));
        WriteLogLine(f, line.c_str(), prefix);
        piece = end + 2;
    }
    // A failed write or close loses the lines of this call, nothing else.
    fclose(f);
}

void CLogFile::WriteLogLine(FILE* f, const char* text, int prefix)
{
    char head[64] = "";
    if (prefix) {
        snprintf(head, sizeof(head), "[%4d:%5d][%5d] ", (int)GetCurrentProcessId(),
                 (int)GetThreadId(), (int)(DWORD)(GetTicks() - startTicks));
    }
    // The bytes a text-mode stream of the Windows runtime writes: every
    // LF inside the line and the line end become CR LF.
    std::string bytes = head;
    for (const char* p = text; *p != 0; ++p) {
        if (*p == '\n') bytes += '\r';
        bytes += *p;
    }
    bytes += "\r\n";
    fwrite(bytes.data(), 1, bytes.size(), f);

    if (echo) {
        printf("%s%s\r\n", head, text);
        fflush(stdout);
    }
}
