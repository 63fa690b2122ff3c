// Platform extensions for the file area, implemented for Windows in
// win/ and for POSIX in posix/.
#pragma once
#include <cstdio>
#include <cstddef>

// The platform's folder separator: '\' on Windows, '/' on POSIX.
char PathSeparator();

// Writes a stream's buffered data and asks the system to put the file's
// data on the disk (fflush, then fsync / _commit). 1 = done; 0 = failed,
// errno tells why.
int FlushFileToDisk(FILE* stream);

// Creates the new file that is to take a file's place, for writing at
// the descriptor level (binary, owner read and write only). unnamed: where
// the platform can (Linux, O_TMPFILE), the file gets no name in name's
// folder until NameNewFile gives it one, so that a process ended while it
// writes leaves nothing behind. Otherwise (unnamed 0, or a file system
// without unnamed files) it is created exclusively under name (O_EXCL /
// CREATE_NEW): an existing name, a symbolic link planted there included,
// fails with EEXIST and is never opened. Returns the descriptor or -1
// (errno tells why).
int CreateNewFile(const char* name, int unnamed);
// Gives a file from CreateNewFile the name it was made for; a file created
// under its name already has it. 1 = named; 0 = failed, errno tells why
// (EEXIST: the name is taken, try another).
int NameNewFile(int fd, const char* name);

// Replaces targetPath by tempPath in one step: afterwards the target holds
// either its old or its new content, never a mix, also after a power
// failure. The writer flushes the temporary file to disk before
// (FlushFileToDisk). An existing target keeps what the file system keeps
// about it besides the content, as ReplaceFileA does: POSIX owner, group
// and permission bits (given to the new file before it is renamed over
// the target; EPERM when they cannot be), Windows security, attributes
// and owner (ReplaceFileA; MoveFileExA with MOVEFILE_WRITE_THROUGH for a
// new target). POSIX: rename(), then the folder is synced.
// 1 = replaced (tempPath is gone); 0 = failed, errno tells why, both files
// are as they were. EACCES / EPERM / EBUSY: the target may not be
// replaced (held open by another process on Windows, an owner that cannot
// be kept), though it may still be writable.
int ReplaceFileAtomic(const char* tempPath, const char* targetPath);

// Moves from to the name to, replacing a file of that name in the same
// step (POSIX rename(); Windows MoveFileExA with MOVEFILE_REPLACE_EXISTING).
// A failed move leaves both names as they were. 1 = moved; 0 = failed,
// errno tells why.
int RenameReplacing(const char* from, const char* to);

// The number of names (hard links) of the file at path; 0 when it cannot
// be told.
int FileLinkCount(const char* path);

// Nonzero when a process of that id runs now (files named after it may be
// in use); 0 when none does.
int ProcessIsRunning(DWORD pid);

// When path leads to a file through a symbolic link: the full path of that
// file, in out (size bytes with the zero), and 1. Otherwise 0, out
// unchanged: the path names the file itself, or nothing, or the result
// does not fit. -1: path is a symbolic link whose file cannot be found
// and whose target could not be told. POSIX: a link as the last part of
// path (lstat()), followed to its end (readlink(), also when the file it
// leads to does not exist yet); Windows: the file's final path
// (GetFinalPathNameByHandleA) when it is not the path's full form.
int LinkedFilePath(const char* path, char* out, size_t size);
