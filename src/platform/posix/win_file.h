// POSIX implementation of the Win32/C runtime file subset.
#pragma once
#include "win_base.h"
#include <ctime>
#include <fcntl.h>
#include <sys/types.h>
#include <sys/stat.h>

// Runtime library's access(): mode 0 existence, 2 write, 4 read, 6 both.
int _access(const char* path, int mode);
// The runtime's operating-system error of the last failed call.
#define _doserrno (*_velmo_doserrno())
int* _velmo_doserrno();

// Descriptor-level files. There is no text mode: _O_BINARY and _O_TEXT
// are accepted and mean nothing.
#define _O_RDONLY O_RDONLY
#define _O_WRONLY O_WRONLY
#define _O_RDWR O_RDWR
#define _O_APPEND O_APPEND
#define _O_CREAT O_CREAT
#define _O_TRUNC O_TRUNC
#define _O_EXCL O_EXCL
#define _O_BINARY 0
#define _O_TEXT 0

// Permission bits: the full POSIX bits pass through (_S_IREAD and
// _S_IWRITE are the owner's read and write bits, as on Windows).
#define _S_IFMT S_IFMT
#define _S_IFDIR S_IFDIR
#define _S_IFREG S_IFREG
#define _S_IREAD S_IRUSR
#define _S_IWRITE S_IWUSR
#define _S_IEXEC S_IXUSR

// The runtime's file status record (st_mode, st_size, st_mtime, ...).
struct _stat : stat {
};

int _open(const char* path, int flags, int pmode = 0);
int _close(int fd);
int _fstat(int fd, struct _stat* buffer);
int _stat(const char* path, struct _stat* buffer);
// Sets the permission bits of a file (all of them: POSIX has more than
// the owner-write bit that Windows honours).
int _chmod(const char* path, int pmode);
int _unlink(const char* path);
// Reads and writes at the descriptor level; count bytes, result as read()
// and write().
int _read(int fd, void* buffer, unsigned count);
int _write(int fd, const void* buffer, unsigned count);
// Moves the file position; the new position or -1.
long _lseek(int fd, long offset, int origin);
// Sets the file's size (cuts it or extends it with zero bytes). 0 = done,
// else the errno value.
int _chsize_s(int fd, long long size);
int _fileno(FILE* stream);
// A stream on an open descriptor (closing the stream closes it).
FILE* _fdopen(int fd, const char* mode);
// Flushes a descriptor's data to the disk.
int _commit(int fd);

// Temporary folder ($TMPDIR, else /tmp), always ending with '/'. Returns
// the length written; when the buffer is too small, the size needed
// (including the terminating zero) and nothing written; 0 on failure.
DWORD GetTempPathA(DWORD size, char* buffer);

// Directory search with Windows wildcards ('*', '?', "*.*" matches every
// name; letters match without regard to case). The spec is a folder and a
// pattern separated by '/' or '\' (a bare pattern searches the current
// folder). "." and ".." are reported like any entry.
#define _A_NORMAL 0x00u
#define _A_RDONLY 0x01u
#define _A_HIDDEN 0x02u
#define _A_SYSTEM 0x04u
#define _A_SUBDIR 0x10u
#define _A_ARCH 0x20u
typedef unsigned long _fsize_t;
struct _finddata_t {
    unsigned attrib;
    time_t time_create;
    time_t time_access;
    time_t time_write;
    _fsize_t size;
    char name[260];
};
// Returns a search handle and the first match, or -1 (errno ENOENT when
// nothing matches).
intptr_t _findfirst(const char* spec, struct _finddata_t* data);
// 0 and the next match, or -1 (errno ENOENT) at the end.
int _findnext(intptr_t handle, struct _finddata_t* data);
int _findclose(intptr_t handle);
