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
    if (rename(tempPath, targetPath) != 0) return 0;
    // Make the new directory entry durable too. The replace itself has
    // happened; a folder that cannot be synced does not undo it.
    std::string target = targetPath;
    size_t cut = target.find_last_of('/');
    std::string folder = cut == std::string::npos ? "." : (cut == 0 ? "/" : target.substr(0, cut));
    int saved = errno;
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
    errno = saved;
    return 1;
}
