// CLogFile: the append-only text log. Every line is optionally led by the
// prefix "[%4d:%5d][%5d] " (process id, thread id, milliseconds since the
// log object was opened). Each write call opens the file, appends its lines
// (each ended by CR LF; a lone LF inside a line is written as CR LF too) and
// closes it again, so nothing is kept open between calls.
//
// A log never fails its caller: when the file cannot be opened or written
// (missing folder, full disk) the lines of that call are lost silently.
//
// Opening (in every constructor): with append 1 and an existing file larger
// than maxSize bytes (maxSize >= 1), the file is moved to "<name>.bak"
// (replacing an older one in the same step) and started afresh; a file that
// cannot be moved is continued, never cut. A fresh file gets a header line with the local date and
// time, a continued file a line of 80 asterisks.
#pragma once

#include "cmyfile.h"
#include "cmystr.h"
#include "platform.h"

#include <cstdio>

class CError;

class CLogFile : public CMyFile {
public:
    // The log beside the executable (its path with ".log" for the
    // extension). mode: decimal-written octal permission applied to a
    // freshly started file, 0 = leave it alone.
    CLogFile(int append, int maxSize, int mode);
    // fileName, append 0, no size limit.
    explicit CLogFile(const char* fileName);
    // fileName, size limit 1,000,000 bytes.
    CLogFile(const char* fileName, int append);
    // maxSize < 1: no size limit.
    CLogFile(const char* fileName, int append, int maxSize);
    ~CLogFile() override;

    // printf-style; one prefixed line per CR LF-separated piece. A null
    // format is an assertion failure.
    void Print(const char* format, ...) VELMO_PRINTF_FORMAT(2, 3);
    // One prefixed line per CR LF-separated piece of the text.
    void Write(const CMyStr& text);
    // The same without the prefix.
    void WriteRaw(const char* text);
    // The error report block of the error object, line by line, unprefixed.
    void WriteError(const CError& error);

    // Nonzero: every line written is also printed on standard output.
    CLogFile& SetEcho(int on);
    int GetEcho() const { return echo; }

    int GetAppend() const { return append; }
    int GetMaxSize() const { return maxSize; }
    DWORD GetStartTicks() const { return startTicks; }

    // Backup name of a log: its extension replaced by ".bak", or ".bak"
    // appended when its name has none (ChangeExtension of general.h).
    static CMyStr BackupName(const char* fileName);

protected:
    void DeriveLogName();
    void OpenLog();
    void WriteLines(const char* text, int prefix);
    void WriteLogLine(FILE* stream, const char* text, int prefix);

    int append;
    int maxSize;
    DWORD startTicks;
    int echo;
};
