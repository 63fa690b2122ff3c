// POSIX implementation of the Win32 text subset.
#pragma once
#include "win_base.h"

// Converts a text from the ANSI code page (Windows-1252) to the OEM code
// page (437), up to its zero byte. source and target may be the same
// buffer. Characters below 128 stay; characters without an OEM counterpart
// become a near letter (an unaccented one) or '?'. Returns TRUE.
BOOL CharToOemA(LPCSTR source, LPSTR target);

// The runtime's translation mode of a descriptor. POSIX streams never
// translate line ends, so every descriptor is binary already; _setmode
// changes nothing and returns _O_BINARY.
#ifndef _O_BINARY
#  define _O_BINARY 0
#endif
#ifndef _O_TEXT
#  define _O_TEXT 0
#endif
int _setmode(int fd, int mode);
