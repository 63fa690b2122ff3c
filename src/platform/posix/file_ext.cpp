#include "platform.h"

#include <string>

char PathSeparator()
{
    return '/';
}

int FlushFileToDisk(FILE* stream)
{
    if (stream == nullptr) {
        errno = EINVAL;
        return 0;
    }
    if (fflush(stream) != 0) return 0;
    if (fsync(fileno(stream)) != 0) return 0;
    return 1;
}

int ReplaceFileAtomic(const char* tempPath, const char* targetPath)
{
    if (tempPath == nullptr || targetPath == nullptr || tempPath[0] == 0 || targetPath[0] == 0) {
        errno = EINVAL;
        return 0;
    }
    // Until the new folder entry is on the disk, the disk still names the
    // old file: its blocks must not be freed before that (a file system
    // without a journal frees them at once, and erases them when it
    // discards freed blocks). An open handle keeps them until it is closed.
    int saved = errno;
    int old = open(targetPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    errno = saved;
    if (rename(tempPath, targetPath) != 0) {
        saved = errno;
        if (old >= 0) close(old);
        errno = saved;
        return 0;
    }
    // Make the new folder entry durable at once: a power failure must not
    // bring back the old file, nor its LASTIP, which would keep the next
    // update from being sent. The replace itself has happened; a folder
    // that cannot be synced does not undo it.
    std::string target = targetPath;
    size_t cut = target.find_last_of('/');
    std::string folder = cut == std::string::npos ? "." : (cut == 0 ? "/" : target.substr(0, cut));
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
    if (old >= 0) close(old);
    errno = saved;
    return 1;
}

int LinkedFilePath(const char* path, char* out, size_t size)
{
    struct stat status;
    if (path == nullptr || out == nullptr || size == 0) return 0;
    if (lstat(path, &status) != 0 || !S_ISLNK(status.st_mode)) return 0;
    char* resolved = realpath(path, nullptr);
    if (resolved == nullptr) return 0;
    size_t length = strlen(resolved);
    int fits = length < size ? 1 : 0;
    if (fits) memcpy(out, resolved, length + 1);
    free(resolved);
    return fits;
}
