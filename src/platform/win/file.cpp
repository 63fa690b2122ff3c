#include "platform.h"

#include <errno.h>

namespace {
// errno value for a Win32 error of a file operation.
int ErrnoFromWin32(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EACCES;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
        return EEXIST;
    case ERROR_NOT_SAME_DEVICE:
        return EXDEV;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
        return EINVAL;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    default:
        return EIO;
    }
}
}  // namespace

char PathSeparator()
{
    return '\\';
}

int FlushFileToDisk(FILE* stream)
{
    if (stream == nullptr) {
        errno = EINVAL;
        return 0;
    }
    if (fflush(stream) != 0) return 0;
    if (_commit(_fileno(stream)) != 0) return 0;
    return 1;
}

int ReplaceFileAtomic(const char* tempPath, const char* targetPath)
{
    if (tempPath == nullptr || targetPath == nullptr || tempPath[0] == 0 || targetPath[0] == 0) {
        errno = EINVAL;
        return 0;
    }
    if (!MoveFileExA(tempPath, targetPath, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DWORD error = GetLastError();
        _doserrno = (unsigned long)error;
        errno = ErrnoFromWin32(error);
        return 0;
    }
    return 1;
}

int LinkedFilePath(const char* path, char* out, size_t size)
{
    (void)path;
    (void)out;
    (void)size;
    return 0;
}
