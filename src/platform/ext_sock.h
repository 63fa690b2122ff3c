// Platform extensions for the sock area, implemented for Windows in
// win/ and for POSIX in posix/.
#pragma once
