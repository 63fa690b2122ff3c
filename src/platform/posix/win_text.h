// POSIX implementation of the Win32 text subset.
#pragma once
#include "win_base.h"
