/* Runs one program and reports what that run cost:
 *     spawn <folder> <program> [arguments...]
 * prints one line "<wall ns> <user us> <sys us> <peak rss KiB> <wait status>".
 * The program runs in <folder> with its output sent to /dev/null.
 *
 * It exists because Linux counts the peak resident memory of the process
 * image that a child replaced through exec in the child's own peak: a child
 * started straight from the (large) Python benchmark driver would report the
 * driver's memory. Started from this small static program, it reports its own.
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: spawn <folder> <program> [arguments...]\n");
        return 2;
    }
    if (chdir(argv[1]) != 0) {
        perror(argv[1]);
        return 2;
    }
    int null = open("/dev/null", O_RDWR);
    if (null < 0) {
        perror("/dev/null");
        return 2;
    }
    fflush(stdout);

    struct timespec t0, t1;
    struct rusage ru;
    int status = 0;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    pid_t pid = vfork();
    if (pid == 0) {
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        execv(argv[2], argv + 2);
        _exit(127);
    }
    if (pid < 0) {
        perror("vfork");
        return 2;
    }
    if (wait4(pid, &status, 0, &ru) != pid) {
        perror("wait4");
        return 2;
    }
    clock_gettime(CLOCK_MONOTONIC, &t1);

    long long wall = (long long)(t1.tv_sec - t0.tv_sec) * 1000000000LL + (t1.tv_nsec - t0.tv_nsec);
    long long user = (long long)ru.ru_utime.tv_sec * 1000000LL + ru.ru_utime.tv_usec;
    long long sys = (long long)ru.ru_stime.tv_sec * 1000000LL + ru.ru_stime.tv_usec;
    printf("%lld %lld %lld %ld %d\n", wall, user, sys, ru.ru_maxrss, status);
    return 0;
}
