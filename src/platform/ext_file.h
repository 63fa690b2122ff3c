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

// When path leads to a file through a symbolic link: the full path of that
// file, in out (size bytes with the zero), and 1. Otherwise 0, out
// unchanged: the path names the file itself, or nothing, or the result
// does not fit. POSIX: a link as the last part of path (lstat(), then
// realpath()); Windows: the file's final path (GetFinalPathNameByHandleA)
// when it is not the path's full form.
int LinkedFilePath(const char* path, char* out, size_t size);
