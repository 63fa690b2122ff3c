// Windows: the real headers.
#pragma once
#ifndef WIN32_LEAN_AND_MEAN
#  define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <io.h>
#include <direct.h>
#include <process.h>
#include <fcntl.h>
#include <share.h>
#include <sys/types.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <string.h>

// winuser.h maps the old names AnsiToOem/OemToAnsi onto CharToOemA and
// OemToCharA; the counted string has members of these names.
#undef AnsiToOem
#undef OemToAnsi
