// Platform extensions for the file area, implemented for Windows in
// win/ and for POSIX in posix/.
#pragma once
