#include "platform.h"

#include <errno.h>
#include <string>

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
    if (path == nullptr || out == nullptr || size == 0) return 0;
    HANDLE file = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 0;
    char final[4096];
    DWORD n = GetFinalPathNameByHandleA(file, final, sizeof(final), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    CloseHandle(file);
    if (n == 0 || n >= sizeof(final)) return 0;
    // "\\?\C:\..." and "\\?\UNC\server\share\..." as plain paths.
    std::string resolved = final;
    if (resolved.compare(0, 8, "\\\\?\\UNC\\") == 0)
        resolved = "\\\\" + resolved.substr(8);
    else if (resolved.compare(0, 4, "\\\\?\\") == 0)
        resolved = resolved.substr(4);
    // The file under its own name needs nothing. (Spelt another way, by
    // short names or a mapped drive, it is the same file either way.)
    char full[4096];
    DWORD m = GetFullPathNameA(path, sizeof(full), full, nullptr);
    if (m == 0 || m >= sizeof(full) || _stricmp(full, resolved.c_str()) == 0) return 0;
    if (resolved.size() >= size) return 0;
    memcpy(out, resolved.c_str(), resolved.size() + 1);
    return 1;
}
