// Platform extensions for the file area, implemented for Windows in
// win/ and for POSIX in posix/.
#pragma once
#include <cstdio>

// The platform's folder separator: '\' on Windows, '/' on POSIX.
char PathSeparator();

// Writes a stream's buffered data and asks the system to put the file's
// data on the disk (fflush, then fsync / _commit). 1 = done; 0 = failed,
// errno tells why.
int FlushFileToDisk(FILE* stream);

// Replaces targetPath by tempPath in one step: afterwards the target holds
// either its old or its new content, never a mix, also after a power
// failure. The writer flushes the temporary file to disk before
// (FlushFileToDisk). POSIX: rename(), then the folder is synced; Windows:
// MoveFileExA with MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH.
// 1 = replaced (tempPath is gone); 0 = failed, errno tells why, both files
// are as they were.
int ReplaceFileAtomic(const char* tempPath, const char* targetPath);

// When the last part of path is a symbolic link: the full path of the file
// it leads to, in out (size bytes with the zero), and 1. Otherwise 0, out
// unchanged: the path names the file itself, or nothing, or the result
// does not fit. POSIX: lstat() and realpath(); Windows: always 0 (a
// replace there puts the new file in place of the link).
int LinkedFilePath(const char* path, char* out, size_t size);
