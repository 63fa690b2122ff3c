// The general code of the error object a piece of code throws.
#pragma once
#include "error.h"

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
