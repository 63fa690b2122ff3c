// The general code of the error object a piece of code throws.
#pragma once
#include "error.h"

#include <string>

// Runs body and returns the general code of the CError it throws (-1 when
// it throws nothing).
template <typename Body>
int ThrownCode(Body body)
{
    try {
        body();
    } catch (const CError& e) {
        return e.genCode;
    }
    return -1;
}

// Runs body and returns the source unit named by the assertion error it
// throws (location "FILE: <unit>, LINE: <number>"); anything else comes
// back as a note of what happened instead.
template <typename Body>
std::string AssertingUnit(Body body)
{
    try {
        body();
    } catch (const CError& e) {
        if (e.genCode != 55) return "general code " + std::to_string(e.genCode);
        const std::string location = (const char*)e.location;
        const size_t line = location.find(", LINE: ");
        if (location.compare(0, 6, "FILE: ") != 0 || line == std::string::npos || line + 8 == location.size() ||
            location.find_first_not_of("0123456789", line + 8) != std::string::npos)
            return "location " + location;
        return location.substr(6, line - 6);
    }
    return "nothing thrown";
}
