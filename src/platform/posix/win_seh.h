// POSIX implementation of the Win32 seh subset.
#pragma once
#include "win_base.h"
