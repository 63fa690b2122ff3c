// Error objects: construction, code texts and the report block.
#include "error.h"

#include "cmytime.h"
#include "textbase.h"

#include <cerrno>
#include <cstring>

namespace {
// Indexed by genCode, with the 56 entries CERROR_GEN_CODES counts. AssertFail throws code 55 and
// reads "Assertion failed". A failed block allocation in carray throws code 11 and reads "Memory
// low".
const char* const kGenCodeTexts[CERROR_GEN_CODES] = {
    "Unknown error",
    "Argument error",
    "Bound error",
    "String overflow",
    "Numeric overflow",
    "Zero divisor",
    "Numeric error",
    "Syntax error",
    "Operation too complex",
    "Memory block overflow",
    "SEQUENCE error",
    "Memory low",
    "Undefined function",
    "No exported method",
    "Variable does not exist",
    "Alias does not exist",
    "No exported variable",
    "Invalid character in alias",
    "Alias already in use",
    "Variable not initialized",
    "Create error",
    "Open error",
    "Close error",
    "Read error",
    "Write error",
    "Print error",
    "Undefined symbol",
    "Undefined class",
    "Wrong class",
    "Illegal reference",
    "Operation not supported",
    "Limit exceeded",
    "Corruption detected",
    "Data type error",
    "Data width error",
    "Workarea not in use",
    "Workarea not indexed",
    "Exclusive required",
    "Lock required",
    "Write not allowed",
    "Append lock failed",
    "Lock Failure",
    "To many threads",
    "Reserved error number",
    "Reserved error number",
    "Lock Error",
    "Lock Timeout",
    "Processor stack fault",
    "Eval stack fault",
    "No errorblock",
    "Access Violation",
    "Invalid pointer",
    "Page fault",
    "Errorobject create error",
    "DynAlloc: PTR to DynData",
    "Assertion failed",
};

const char* const kIndent = "                  ";  // 18 blanks, under "Call Stack      : "
}  // namespace

const char* GetGenCodeTableText(int code)
{
    // A negative code or one from 56 up reads as entry 0, "Unknown error". For example, -3 gives
    // "Unknown error".
    if (code < 0 || code >= CERROR_GEN_CODES) code = 0;
    return kGenCodeTexts[code];
}

CMyException::~CMyException() = default;

const char* CMyException::GetDescription() const
{
    return nullptr;
}

CError::CError(int genCode, const char* description, const char* file, int line)
{
    // Init comes first because it clears description, subsystem and location to "". Setting them
    // before Init would lose them.
    Init(genCode);
    this->description = description;
    SetLocation(file, line);
}

CError::CError(int genCode, const char* file, int line)
{
    Init(genCode);
    SetLocation(file, line);
}

CError::CError(const char* file, int line)
{
    Init(0);
    // Set after Init, which zeroes it. With it set, GetGenCodeText treats genCode as the errno
    // value Init took and reads it through strerror, not the table.
    runtimeCodeKind = CERROR_RUNTIME_KIND;
    SetLocation(file, line);
}

CError::CError(const char* description)
{
    Init(0);
    this->description = description;
}

// The text units raise their errors through this hook (textbase.h).
void RaiseError(int genCode, const char* description, const char* file, int line)
{
    // A null description takes the constructor without one, so the description stays the "" that
    // Init gave it.
    if (description == nullptr) throw CError(genCode, file, line);
    throw CError(genCode, description, file, line);
}

CError::CError(const CError& other) = default;
CError& CError::operator=(const CError& other) = default;
CError::~CError() = default;

void CError::Init(int code)
{
    // Take the runtime's error numbers before anything here can change them.
    int runtimeError = errno;
    int osError = _doserrno;
    // Only the upper bound is checked here. A code above 55, say 60, becomes 0, and genCode then
    // takes errno. Negative codes pass through and read as entry 0 in GetGenCodeTableText.
    if (code > 55) code = 0;
    severity = 2;
    runtimeCodeKind = 0;
    exceptionFlags = 0;
    exceptionAddress = nullptr;
    parameterCount = 0;
    firstParameter = 0;
    genCode = code != 0 ? code : runtimeError;
    osCode = osError;
    framePointer = 0;
    exceptionPointers = nullptr;
    description = "";
    subsystem = "";
    location = "";
}

void CError::SetLocation(const char* file, int line)
{
    location.Format("FILE: %s, LINE: %d", file != nullptr ? file : "", line);
}

const char* CError::GetDescription() const
{
    return description;
}

const char* CError::GetGenCodeText() const
{
    if (runtimeCodeKind == CERROR_RUNTIME_KIND) return strerror(genCode);
    return GetGenCodeTableText(genCode);
}

const char* CError::GetOsCodeText() const
{
    return strerror(osCode);
}

void CError::GetReportLines(ReportSink sink, void* context) const
{
    // Without a sink nothing is produced.
    if (sink == nullptr) return;
    CMyStr line;
    sink(context, "***********************ERROR********************************");
    CMyTime now = CMyTime::GetCurrentTime();
    line = now.FormatDate();
    line += ' ';
    line += now.FormatTime();
    sink(context, line);
    sink(context, " ");
    sink(context, "Error Object created:");
    sink(context, "--------------------");
    line = "SubSystem       :";
    line += subsystem;
    sink(context, line);
    line.Format("GenCode         : %d [%s]", genCode, GetGenCodeText());
    sink(context, line);
    line.Format("OsCode          : %d [%s]", osCode, GetOsCodeText());
    sink(context, line);
    line.Format("Severity        : %d", severity);
    sink(context, line);
    line = "Description     : ";
    line += description;
    sink(context, line);

    // The location (or call stack) one line each: the first behind the
    // label, every further one indented beneath it. A line ends at CR LF or
    // at a lone LF.
    const char* piece = location;
    // For example, location "a\r\nb" yields "Call Stack      : a" and then kIndent followed by
    // "b". A location ending in LF gives a last indented line with nothing behind it. An empty
    // location gives the label alone.
    bool first = true;
    for (;;) {
        const char* lf = strchr(piece, '\n');
        size_t length = lf != nullptr ? (size_t)(lf - piece) : strlen(piece);
        // The CR is dropped only when an LF follows it. A CR in the last piece, with no LF after
        // it, stays in the text.
        if (lf != nullptr && length > 0 && piece[length - 1] == '\r') --length;
        CMyStr text;
        text.SetBinary(piece, (int)length);
        line = first ? "Call Stack      : " : kIndent;
        line += text;
        sink(context, line);
        first = false;
        if (lf == nullptr) break;
        piece = lf + 1;
    }
}
