// Text blocks of the counted string: the header in front of the characters
// and the few block services that every cmystr unit uses. Private to the
// cmystr units.
#pragma once
#include "cmystr.h"
#include "textbase.h"
#include "platform.h"

#include <cstdarg>
#include <cstdint>

// Header of a text block; the characters (capacity + 1 bytes) follow it
// directly.
struct CMyStrData
{
    volatile LONG refs;  // sharers; -1 for a locked block and the empty block
    LONG length;         // characters in use, not counting the zero
    LONG capacity;       // characters the block holds, not counting the zero

    char* Chars() { return reinterpret_cast<char*>(this + 1); }
};

namespace cmystr_block {

// Largest number of characters a block may hold.
const int kMaxLength = 2147483646;

inline CMyStrData* DataOf(const char* chars)
{
    return reinterpret_cast<CMyStrData*>(const_cast<char*>(chars)) - 1;
}

// The characters of the process-wide shared empty block.
char* EmptyChars();

inline bool IsEmptyBlock(const char* chars)
{
    return chars == EmptyChars();
}

// Raises CError 11 "Memory low" for the given unit and line.
[[noreturn]] void RaiseMemoryLow(const char* file, int line);

// A new block of exactly n characters (count 1, length n, zero at n), or
// the shared empty block for n = 0. A size beyond kMaxLength (a length
// computed from data) or a failed allocation raises "Memory low".
char* NewBlock(int64_t n, const char* file, int line);

// Drops one reference to the block; frees it when none is left. Never
// touches the shared empty block.
void ReleaseBlock(char* chars);

// Upper estimate of the text a printf-style format produces with the given
// arguments (the walk does not consume the caller's list when it is given
// a copy). *overlaps is set when a string argument points into
// [avoidBegin, avoidEnd). Broken formats are assertion failures.
int64_t EstimateFormat(const char* format, va_list args, const char* avoidBegin,
                       const char* avoidEnd, bool* overlaps);

// Tests only: block requests above maxCharacters fail as if the heap were
// exhausted; a negative value lifts the limit.
void SetAllocationLimitForTests(int64_t maxCharacters);

}  // namespace cmystr_block

// Precondition check: the unit defines kUnit, its file name.
#define CMYSTR_CHECK(cond)                      \
    do {                                        \
        if (!(cond)) AssertFail(kUnit, __LINE__); \
    } while (0)
