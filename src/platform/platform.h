// The one header through which the rest of Velmo reaches the operating
// system. On Windows it brings in the real Win32 headers; elsewhere it
// declares the same subset of the Win32 API, implemented on POSIX in
// src/platform/posix. Extensions that both sides implement (ext_*.h) are
// declared for every platform.
#pragma once

#if defined(_WIN32)
#  include "win/win_all.h"
#else
#  include "posix/posix_all.h"
#endif

#include "ext_base.h"
#include "ext_sock.h"
#include "ext_file.h"
#include "ext_service.h"
#include "ext_seh.h"
#include "ext_stop.h"
#include "ext_tls.h"
