/* Replaces one small file the power-safe way, as a changed pass replaces its
 * profile, and does nothing else:
 *     replace <file>
 * reads <file>, writes its bytes to a new file beside it, puts that on the
 * disk, moves it over <file>, puts the folder on the disk and only then lets
 * go of the old file. Exit status 0 when the file was replaced.
 *
 * A reference for bench/run: started in the benchmark's folder, its cost
 * less that of a static program that does nothing is what the replace
 * itself costs on this disk.
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int fail(const char *what)
{
    perror(what);
    return 1;
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: replace <file>\n");
        return 2;
    }
    const char *target = argv[1];
    char text[65536];
    int old = open(target, O_RDONLY | O_CLOEXEC);
    if (old < 0) return fail(target);
    ssize_t size = read(old, text, sizeof text);
    if (size < 0) return fail(target);
    struct stat status;
    if (fstat(old, &status) != 0) return fail(target);

    char temp[4096];
    if (snprintf(temp, sizeof temp, "%s.%d.tmp", target, (int)getpid()) >= (int)sizeof temp) return 2;
    int fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return fail(temp);
    if (write(fd, text, (size_t)size) != size || fsync(fd) != 0 || fchmod(fd, status.st_mode & 07777) != 0 ||
        close(fd) != 0) {
        unlink(temp);
        return fail(temp);
    }
    if (rename(temp, target) != 0) {
        unlink(temp);
        return fail(target);
    }

    char folder[4096];
    const char *slash = strrchr(target, '/');
    if (slash == NULL) {
        strcpy(folder, ".");
    } else {
        size_t length = slash == target ? 1 : (size_t)(slash - target);
        if (length >= sizeof folder) return 2;
        memcpy(folder, target, length);
        folder[length] = 0;
    }
    int dir = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0 || fsync(dir) != 0) return fail(folder);
    close(dir);
    close(old);
    return 0;
}
