// Error objects: CMyException is the base of everything the library throws,
// CError the one concrete error object. Error objects mark faults of the
// program itself (a failed precondition, a failed file close, an overwritten
// block, a translated structured exception); the program does not catch
// them, so a thrown error object ends the process.
#pragma once
#include "platform.h"
#include "cmystr.h"

#include <cstdint>

// The platform's exception information (EXCEPTION_POINTERS on Windows; the
// POSIX layer declares a structure of the same tag).
struct _EXCEPTION_POINTERS;

class CMyException
{
public:
    virtual ~CMyException();
    // Null in the base.
    virtual const char* GetDescription() const;
};

// Number of texts in the general code table (codes 0 to 55).
const int CERROR_GEN_CODES = 56;
// runtimeCodeKind value: genCode holds a runtime library errno value.
const int CERROR_RUNTIME_KIND = 5333;

class CError : public CMyException
{
public:
    // Each constructor first clears the object with the code shown: a code
    // above 55 counts as 0, and with 0 genCode takes the current errno;
    // osCode takes the runtime's last operating-system error (_doserrno).
    CError(int genCode, const char* description, const char* file, int line);
    CError(int genCode, const char* file, int line);
    // Code 0 (errno), runtimeCodeKind = CERROR_RUNTIME_KIND.
    CError(const char* file, int line);
    explicit CError(const char* description);
    // From a structured exception: fills the exception fields, names the
    // exception, maps it onto the code table and builds the call stack.
    // Defined with the exception translation (exception.cpp).
    explicit CError(struct _EXCEPTION_POINTERS* info);

    CError(const CError& other);
    CError& operator=(const CError& other);
    ~CError() override;

    const char* GetDescription() const override;
    // runtimeCodeKind CERROR_RUNTIME_KIND: strerror(genCode); else the code
    // table's text (codes outside the table read as code 0).
    const char* GetGenCodeText() const;
    // strerror(osCode).
    const char* GetOsCodeText() const;

    // The report block, line by line in order and without line ends: the
    // ERROR banner, local date and time, a blank line, the heading, its
    // underline, SubSystem, GenCode, OsCode, Severity, Description, the
    // first Call Stack line and one indented line per further location
    // line. The log file writes each line with WriteRaw.
    typedef void (*ReportSink)(void* context, const char* line);
    void GetReportLines(ReportSink sink, void* context) const;

    // Clears the object as the constructors do (see above).
    void Init(int code);
    // location = "FILE: <file>, LINE: <line>".
    void SetLocation(const char* file, int line);

    // Plain data, in this order.
    struct _EXCEPTION_POINTERS* exceptionPointers;  // structured exception only
    CMyStr description;
    CMyStr subsystem;       // "User Code" for a structured exception
    CMyStr location;        // "FILE: %s, LINE: %d" or the call stack (CR LF lines)
    int severity;           // always 2
    int runtimeCodeKind;    // CERROR_RUNTIME_KIND or 0
    int osCode;
    DWORD exceptionFlags;
    void* exceptionAddress;
    DWORD parameterCount;
    DWORD firstParameter;
    int genCode;
    uintptr_t framePointer; // cursor of the call-stack walk
};

// The general code table's text; codes outside 0..55 read as code 0.
const char* GetGenCodeTableText(int code);
