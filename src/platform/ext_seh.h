// Platform extensions for the seh area, implemented for Windows in
// win/ and for POSIX in posix/.
#pragma once
