// POSIX implementation of the Win32/C runtime file subset.
#pragma once
#include "win_base.h"
#include <fcntl.h>
#include <sys/types.h>
#include <sys/stat.h>

// Runtime library's access(): mode 0 existence, 2 write, 4 read, 6 both.
int _access(const char* path, int mode);
// The runtime's operating-system error of the last failed call.
#define _doserrno (*_velmo_doserrno())
int* _velmo_doserrno();
