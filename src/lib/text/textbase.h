// Base services of the text layer: the pointer check, German-aware case
// mapping and the MIME type table (textbase_mime.cpp).
//
// The text units also fail and read the date format, which the general
// services of the core layer own: AssertFail and GetDateFormatIndex are
// defined in general.cpp, RaiseError in error.cpp. They are declared here
// so that the text units include nothing from the layers above them.
#pragma once
#include "platform.h"

// A failed precondition: stops in an attached debugger, then throws
// CError 55 "Assertion failed" with the location "FILE: <file>, LINE: <line>".
[[noreturn]] void AssertFail(const char* file, int line);
// Throws CError genCode with the description (none when null) and the
// location "FILE: <file>, LINE: <line>".
[[noreturn]] void RaiseError(int genCode, const char* description, const char* file, int line);
// The current date format index (4 until changed with SetDateFormat).
int GetDateFormatIndex();

// 1 when p is not null, else 0.
int IsValidPtr(const void* p);

// In-place case mapping: ASCII letters, plus the umlauts of the Western
// code page (0xC4/0xE4, 0xD6/0xF6, 0xDC/0xFC); every other byte stays.
// Null passes through.
char* StrLowerDe(char* text);
char* StrUpperDe(char* text);

namespace textbase {
const unsigned char kUpperAE = 0xC4, kLowerAE = 0xE4;
const unsigned char kUpperOE = 0xD6, kLowerOE = 0xF6;
const unsigned char kUpperUE = 0xDC, kLowerUE = 0xFC;
}  // namespace textbase

// The same mapping of one character. The case-insensitive comparison and
// hashing of the general services fold with LowerDe too, so that texts
// equal without regard to case hash equally.
inline unsigned char LowerDe(unsigned char c)
{
    using namespace textbase;
    if (c < 128) return (c >= 'A' && c <= 'Z') ? (unsigned char)(c - 'A' + 'a') : c;
    if (c == kUpperAE) return kLowerAE;
    if (c == kUpperOE) return kLowerOE;
    if (c == kUpperUE) return kLowerUE;
    return c;
}

inline unsigned char UpperDe(unsigned char c)
{
    using namespace textbase;
    if (c < 128) return (c >= 'a' && c <= 'z') ? (unsigned char)(c - 'a' + 'A') : c;
    if (c == kLowerAE) return kUpperAE;
    if (c == kLowerOE) return kUpperOE;
    if (c == kLowerUE) return kUpperUE;
    return c;
}

// Reverses the text in place; null and "" pass through.
char* StrReverse(char* text);
// Converts the text in place from the ANSI to the OEM code page; null
// passes through.
char* ToOem(char* text);

// MIME type for the file name's extension (compared without regard to
// case); "application/octet-stream" when none matches.
const char* GetMimeType(const char* fileName);
