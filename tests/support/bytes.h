// A counted string's bytes, zero bytes included, for comparisons in tests.
#pragma once
#include "cmystr.h"

#include <string>

inline std::string Str(const CMyStr& s)
{
    return std::string((const char*)s, static_cast<size_t>(s.GetLength()));
}
