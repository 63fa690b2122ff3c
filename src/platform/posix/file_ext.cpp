#include "platform.h"

#include <climits>
#include <csignal>
#include <string>
#include <unistd.h>

namespace {
// The folder part of a path ("." when it has none, "/" for the root).
std::string FolderOf(const char* path)
{
    std::string text = path;
    size_t cut = text.find_last_of('/');
    if (cut == std::string::npos) return ".";
    return cut == 0 ? "/" : text.substr(0, cut);
}
}  // namespace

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

int CreateNewFile(const char* name, int unnamed)
{
    if (name == nullptr || name[0] == 0) {
        errno = EINVAL;
        return -1;
    }
#ifdef O_TMPFILE
    if (unnamed) {
        int fd = open(FolderOf(name).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, S_IRUSR | S_IWUSR);
        if (fd >= 0) return fd;
        // No unnamed files here: a named one.
    }
#else
    (void)unnamed;
#endif
    return open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
}

int NameNewFile(int fd, const char* name)
{
    struct stat status;
    if (name == nullptr || fstat(fd, &status) != 0) {
        if (name == nullptr) errno = EINVAL;
        return 0;
    }
    if (status.st_nlink > 0) return 1;  // created under its name
    char self[64];
    snprintf(self, sizeof(self), "/proc/self/fd/%d", fd);
    if (linkat(AT_FDCWD, self, AT_FDCWD, name, AT_SYMLINK_FOLLOW) == 0) return 1;
    if (errno == EEXIST) return 0;
#ifdef AT_EMPTY_PATH
    // Without /proc: the descriptor itself (a privileged call).
    if (linkat(fd, "", AT_FDCWD, name, AT_EMPTY_PATH) == 0) return 1;
#endif
    return 0;
}

// Gives the file at tempPath the owner, group and permission bits of the
// file described by target. 1 = done (or nothing to do); 0 = EPERM or
// another errno.
static int TakeOwnerAndMode(const char* tempPath, const struct stat& target)
{
    int fd = open(tempPath, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return 0;
    struct stat now;
    bool done = fstat(fd, &now) == 0;
    // The owner first: changing it may clear set-id bits.
    if (done && (now.st_uid != target.st_uid || now.st_gid != target.st_gid) &&
        fchown(fd, target.st_uid, target.st_gid) != 0)
        done = false;
    if (done && fchmod(fd, target.st_mode & 07777) != 0) done = false;
    int saved = errno;
    close(fd);
    errno = saved;
    return done ? 1 : 0;
}

int ReplaceFileAtomic(const char* tempPath, const char* targetPath)
{
    if (tempPath == nullptr || targetPath == nullptr || tempPath[0] == 0 || targetPath[0] == 0) {
        errno = EINVAL;
        return 0;
    }
    struct stat existing;
    if (stat(targetPath, &existing) == 0 && TakeOwnerAndMode(tempPath, existing) != 1) return 0;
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
    int fd = open(FolderOf(targetPath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
    if (old >= 0) close(old);
    errno = saved;
    return 1;
}

int RenameReplacing(const char* from, const char* to)
{
    if (from == nullptr || to == nullptr) {
        errno = EINVAL;
        return 0;
    }
    return rename(from, to) == 0 ? 1 : 0;
}

int FileLinkCount(const char* path)
{
    struct stat status;
    if (path == nullptr || stat(path, &status) != 0) return 0;
    return status.st_nlink > (nlink_t)INT_MAX ? INT_MAX : (int)status.st_nlink;
}

int ProcessIsRunning(DWORD pid)
{
    if (pid == 0 || pid > (DWORD)INT_MAX) return 0;
    return kill((pid_t)pid, 0) == 0 || errno == EPERM ? 1 : 0;
}

int LinkedFilePath(const char* path, char* out, size_t size)
{
    struct stat status;
    if (path == nullptr || out == nullptr || size == 0) return 0;
    if (lstat(path, &status) != 0 || !S_ISLNK(status.st_mode)) return 0;
    std::string resolved;
    char* real = realpath(path, nullptr);
    if (real != nullptr) {
        resolved = real;
        free(real);
    } else {
        // The file it leads to does not exist (yet): follow the links by
        // hand to the name that is to be created.
        std::string at = path;
        for (int hops = 0;; ++hops) {
            if (hops == 40) {
                errno = ELOOP;
                break;
            }
            if (lstat(at.c_str(), &status) != 0) break;
            if (!S_ISLNK(status.st_mode)) return -1;  // there after all, yet realpath failed
            char target[PATH_MAX];
            ssize_t n = readlink(at.c_str(), target, sizeof(target) - 1);
            if (n <= 0) return -1;
            target[n] = 0;
            at = target[0] == '/' ? std::string(target) : FolderOf(at.c_str()) + "/" + target;
        }
        if (errno != ENOENT) return -1;
        // The last name is missing; its folder must exist to hold it.
        char* folder = realpath(FolderOf(at.c_str()).c_str(), nullptr);
        if (folder == nullptr) return -1;
        std::string base = at.substr(at.find_last_of('/') + 1);
        resolved = std::string(folder) + (folder[1] == 0 ? "" : "/") + base;
        free(folder);
    }
    if (resolved.size() >= size) return 0;
    memcpy(out, resolved.c_str(), resolved.size() + 1);
    return 1;
}
