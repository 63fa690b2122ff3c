// POSIX implementation of the Win32 service subset.
#pragma once
#include "win_base.h"
