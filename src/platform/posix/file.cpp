/*
 * Maps Windows C runtime file calls onto POSIX ones, mostly one call each with the arguments
 * passed through or masked. GetTempPathA builds the temporary folder from TMPDIR or /tmp. For the
 * find calls, the handle is a heap FindState: _findfirst splits the spec, opens the folder and
 * fills the first match through FindNextMatch, _findnext reads on from the same directory stream,
 * and _findclose closes it and frees the state, after which the handle must not be used.
 */
#include "platform.h"

#include <dirent.h>
#include <fnmatch.h>

#include <new>
#include <string>

int _access(const char* path, int mode)
{
    // Mode bit 2 asks for write and 4 for read, so 6 tests F_OK|W_OK|R_OK and 0 tests existence
    // only.
    int m = F_OK;
    if (mode & 2) m |= W_OK;
    if (mode & 4) m |= R_OK;
    return access(path, m);
}

int* _velmo_doserrno()
{
    return &errno;
}

int _open(const char* path, int flags, int pmode)
{
    // O_CLOEXEC keeps every descriptor out of spawned child processes.
    return open(path, flags | O_CLOEXEC, (mode_t)pmode);
}

int _close(int fd)
{
    return close(fd);
}

int _fstat(int fd, struct _stat* buffer)
{
    return fstat(fd, buffer);
}

int _stat(const char* path, struct _stat* buffer)
{
    return stat(path, buffer);
}

int _chmod(const char* path, int pmode)
{
    // Only permission, set-id and sticky bits are passed on.
    return chmod(path, (mode_t)(pmode & 07777));
}

int _unlink(const char* path)
{
    return unlink(path);
}

int _read(int fd, void* buffer, unsigned count)
{
    return (int)read(fd, buffer, count);
}

int _write(int fd, const void* buffer, unsigned count)
{
    return (int)write(fd, buffer, count);
}

long _lseek(int fd, long offset, int origin)
{
    return (long)lseek(fd, (off_t)offset, origin);
}

int _chsize_s(int fd, long long size)
{
    // Success gives 0; failure gives the errno value itself rather than -1.
    return ftruncate(fd, (off_t)size) == 0 ? 0 : errno;
}

int _fileno(FILE* stream)
{
    return fileno(stream);
}

FILE* _fdopen(int fd, const char* mode)
{
    return fdopen(fd, mode);
}

int _commit(int fd)
{
    return fsync(fd);
}

DWORD GetTempPathA(DWORD size, char* buffer)
{
    std::string dir;
    const char* env = getenv("TMPDIR");
    if (env != nullptr && env[0] != 0)
        dir = env;
    else
        dir = "/tmp";
    if (dir.back() != '/') dir += '/';
    // With a null or short buffer it returns the length needed including the terminator: "/tmp/"
    // with size 5 returns 6, while size 6 copies it and returns 5.
    if (buffer == nullptr || size <= dir.size()) return (DWORD)dir.size() + 1;
    memcpy(buffer, dir.c_str(), dir.size() + 1);
    return (DWORD)dir.size();
}

namespace {
struct FindState {
    DIR* dir;
    std::string folder;   // with a trailing '/', or empty for the current folder
    std::string pattern;  // fnmatch form
};

// Next entry of the search that matches its pattern, described in data.
int FindNextMatch(FindState* state, struct _finddata_t* data)
{
    for (;;) {
        // Cleared so that the end of the folder (null with errno 0) can be told from a read error;
        // the end is reported as ENOENT.
        errno = 0;
        dirent* entry = readdir(state->dir);
        if (entry == nullptr) {
            if (errno == 0) errno = ENOENT;
            return -1;
        }
        if (fnmatch(state->pattern.c_str(), entry->d_name, FNM_CASEFOLD) != 0) continue;
        std::string full = state->folder + entry->d_name;
        struct stat st;
        // stat follows links; lstat as fallback keeps links whose target is gone in the results.
        if (stat(full.c_str(), &st) != 0 && lstat(full.c_str(), &st) != 0) continue;
        memset(data, 0, sizeof(*data));
        if (S_ISDIR(st.st_mode))
            data->attrib = _A_SUBDIR;
        else
            data->attrib = _A_ARCH;
        // A missing owner write bit marks the entry read-only.
        if ((st.st_mode & S_IWUSR) == 0) data->attrib |= _A_RDONLY;
        data->time_create = st.st_ctime;
        data->time_access = st.st_atime;
        data->time_write = st.st_mtime;
        data->size = S_ISDIR(st.st_mode) ? 0 : (_fsize_t)st.st_size;
        size_t n = strlen(entry->d_name);
        // Long names are cut to fit with their terminator.
        if (n >= sizeof(data->name)) n = sizeof(data->name) - 1;
        memcpy(data->name, entry->d_name, n);
        data->name[n] = 0;
        return 0;
    }
}
}  // namespace

intptr_t _findfirst(const char* spec, struct _finddata_t* data)
{
    if (spec == nullptr || data == nullptr) {
        errno = EINVAL;
        return -1;
    }
    std::string text = spec;
    // Either slash splits the spec: "logs\\*.txt" gives folder "logs/" and pattern "*.txt".
    size_t cut = text.find_last_of("/\\");
    std::string folder = cut == std::string::npos ? std::string() : text.substr(0, cut + 1);
    std::string pattern = cut == std::string::npos ? text : text.substr(cut + 1);
    if (!folder.empty() && folder.back() == '\\') folder.back() = '/';
    // Windows matches "*.*" against names without a dot as well.
    if (pattern == "*.*" || pattern.empty()) pattern = "*";
    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr) return -1;
    FindState* state = new (std::nothrow) FindState{dir, folder, pattern};
    if (state == nullptr) {
        closedir(dir);
        errno = ENOMEM;
        return -1;
    }
    // Without a first match no handle is made, and the search's errno survives the cleanup.
    if (FindNextMatch(state, data) != 0) {
        int saved = errno;
        closedir(dir);
        delete state;
        errno = saved;
        return -1;
    }
    return (intptr_t)state;
}

int _findnext(intptr_t handle, struct _finddata_t* data)
{
    // 0 and -1 are never handles returned by _findfirst.
    if (handle == -1 || handle == 0 || data == nullptr) {
        errno = EINVAL;
        return -1;
    }
    return FindNextMatch(reinterpret_cast<FindState*>(handle), data);
}

int _findclose(intptr_t handle)
{
    if (handle == -1 || handle == 0) {
        errno = EINVAL;
        return -1;
    }
    FindState* state = reinterpret_cast<FindState*>(handle);
    closedir(state->dir);
    delete state;
    return 0;
}
