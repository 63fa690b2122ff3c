// POSIX implementation of the Win32 text subset.
#pragma once
#include "win_base.h"

// Converts a text from the ANSI code page (Windows-1252) to the OEM code
// page (437), up to its zero byte. source and target may be the same
// buffer. Characters below 128 stay; characters without an OEM counterpart
// become a near letter (an unaccented one) or '?'. Returns TRUE.
BOOL CharToOemA(LPCSTR source, LPSTR target);
