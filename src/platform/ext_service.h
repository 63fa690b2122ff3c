// Platform extensions for the service area, implemented for Windows in
// win/ and for POSIX in posix/.
#pragma once
