// POSIX: the Win32 subset Velmo uses, declared with the Windows names and
// numbers. Each area has its own header and implementation file.
#pragma once
#include "win_base.h"
#include "win_text.h"
#include "win_sock.h"
#include "win_file.h"
#include "win_service.h"
#include "win_seh.h"
