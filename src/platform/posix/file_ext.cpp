#include "platform.h"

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
    // rename() swaps the names in one step: the folder names the old file
    // or the new one, whole, also after a power failure, since the new
    // file's data went to disk before. The folder itself is not synced:
    // that would only make the new name durable at once rather than with
    // the file system's next commit, and losing the newest replace costs
    // no more than one repeated update. It doubled the time of a pass.
    return rename(tempPath, targetPath) == 0 ? 1 : 0;
}
