// Shared helpers of the fuzz targets.
//
// Every target runs the code under test inside FuzzRun: an error object
// that escapes (an assertion failure, an overwritten block) is printed with
// its code, description and location and ends the run with abort(), which
// libFuzzer reports as a crash. FuzzCheck does the same for a property the
// target itself checks.
#pragma once
#include "cmystr.h"
#include "error.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

[[noreturn]] inline void FuzzFail(const char* what, const char* file, int line)
{
    fprintf(stderr, "\n*** fuzz check failed: %s (%s:%d)\n", what, file, line);
    abort();
}

#define FuzzCheck(cond) \
    do { \
        if (!(cond)) FuzzFail(#cond, __FILE__, __LINE__); \
    } while (0)

template <typename F>
void FuzzRun(F body)
{
    try {
        body();
    } catch (const CError& e) {
        fprintf(stderr, "\n*** error object escaped: code %d, %s, %s\n", e.genCode,
                (const char*)e.description, (const char*)e.location);
        abort();
    }
}

// The input as a counted string, any bytes.
inline CMyStr FuzzText(const uint8_t* data, size_t size)
{
    CMyStr s;
    s.SetBinary(reinterpret_cast<const char*>(data), (int)size);
    return s;
}

inline std::string Bytes(const CMyStr& s)
{
    return std::string((const char*)s, (size_t)s.GetLength());
}

// Splits the input at the first n separator bytes into n + 1 parts (the
// missing ones empty).
inline void FuzzSplit(const uint8_t* data, size_t size, char separator, std::string* parts, int n)
{
    std::string rest(reinterpret_cast<const char*>(data), size);
    for (int i = 0; i < n; ++i) {
        size_t at = rest.find(separator);
        if (at == std::string::npos) {
            parts[i] = rest;
            rest.clear();
            for (int j = i + 1; j <= n; ++j) parts[j].clear();
            return;
        }
        parts[i] = rest.substr(0, at);
        rest = rest.substr(at + 1);
    }
    parts[n] = rest;
}
