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
    case ERROR_USER_MAPPED_FILE:
    case ERROR_UNABLE_TO_REMOVE_REPLACED:
    case ERROR_UNABLE_TO_MOVE_REPLACEMENT:
    case ERROR_UNABLE_TO_MOVE_REPLACEMENT_2:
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

// errno (and _doserrno) for the last Win32 error; returns 0.
static int FailWithLastError()
{
    DWORD error = GetLastError();
    _doserrno = (unsigned long)error;
    errno = ErrnoFromWin32(error);
    return 0;
}

int CreateNewFile(const char* name, int)
{
    if (name == nullptr || name[0] == 0) {
        errno = EINVAL;
        return -1;
    }
    // CREATE_NEW: an existing name, a link included, is never opened.
    return _open(name, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
}

int NameNewFile(int, const char* name)
{
    if (name == nullptr) {
        errno = EINVAL;
        return 0;
    }
    return 1;  // always created under its name
}

int ReplaceFileAtomic(const char* tempPath, const char* targetPath)
{
    if (tempPath == nullptr || targetPath == nullptr || tempPath[0] == 0 || targetPath[0] == 0) {
        errno = EINVAL;
        return 0;
    }
    if (GetFileAttributesA(targetPath) != INVALID_FILE_ATTRIBUTES) {
        // Held open by a program that does not share its deletion: it
        // cannot be replaced (asked first, so that a refused replace
        // leaves nothing behind).
        HANDLE probe = CreateFileA(targetPath, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, 0, nullptr);
        if (probe == INVALID_HANDLE_VALUE) return FailWithLastError();
        CloseHandle(probe);
        // The target keeps its security, attributes and owner.
        if (ReplaceFileA(targetPath, tempPath, nullptr, 0, nullptr, nullptr)) {
            // Put the replaced file's entry on the disk now (best effort).
            HANDLE file = CreateFileA(targetPath, GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
            if (file != INVALID_HANDLE_VALUE) {
                FlushFileBuffers(file);
                CloseHandle(file);
            }
            return 1;
        }
        DWORD error = GetLastError();
        // Without a backup name a replacement that could not be moved may
        // leave the target gone: then it is moved there now.
        bool targetGone = (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT ||
                           error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) &&
                          GetFileAttributesA(targetPath) == INVALID_FILE_ATTRIBUTES;
        if (!targetGone) {
            SetLastError(error);
            return FailWithLastError();
        }
    }
    if (!MoveFileExA(tempPath, targetPath, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return FailWithLastError();
    return 1;
}

int RenameReplacing(const char* from, const char* to)
{
    if (from == nullptr || to == nullptr) {
        errno = EINVAL;
        return 0;
    }
    if (!MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return FailWithLastError();
    return 1;
}

int FileLinkCount(const char* path)
{
    if (path == nullptr) return 0;
    HANDLE file = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 0;
    BY_HANDLE_FILE_INFORMATION info;
    int links = GetFileInformationByHandle(file, &info) ? (int)info.nNumberOfLinks : 0;
    CloseHandle(file);
    return links;
}

int ProcessIsRunning(DWORD pid)
{
    if (pid == 0) return 0;
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (process == nullptr) return GetLastError() == ERROR_INVALID_PARAMETER ? 0 : 1;
    int running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT ? 1 : 0;
    CloseHandle(process);
    return running;
}

int LinkedFilePath(const char* path, char* out, size_t size)
{
    if (path == nullptr || out == nullptr || size == 0) return 0;
    HANDLE file = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // A name whose file cannot be found: a link leading nowhere?
        WIN32_FIND_DATAA entry;
        HANDLE search = FindFirstFileA(path, &entry);
        if (search == INVALID_HANDLE_VALUE) return 0;
        FindClose(search);
        return (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? -1 : 0;
    }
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
