/* Runs a program under ptrace and writes to OUT-FILE, in hex, each address
 * of the list the program's threads run through, once each:
 *
 *     calls ADDRESSES-FILE OUT-FILE PROGRAM [ARGUMENTS...]
 *
 * ADDRESSES-FILE holds one hexadecimal address a line: the start of each
 * function of a static, non-PIE program. Each gets a breakpoint before the
 * program's first instruction; a breakpoint that is hit is noted, its byte
 * put back and the thread resumed, so the program runs at nearly full
 * speed and on the real processor (its own choice of code for it).
 * The program's exit status becomes ours. */
#define _GNU_SOURCE
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/types.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

struct point {
    unsigned long address;
    unsigned char original;
    int placed;
    int hit;
};

static struct point *points;
static size_t count;

static int by_address(const void *a, const void *b)
{
    unsigned long x = ((const struct point *)a)->address;
    unsigned long y = ((const struct point *)b)->address;
    return x < y ? -1 : x > y;
}

static struct point *find(unsigned long address)
{
    struct point key = {address, 0, 0, 0};
    return bsearch(&key, points, count, sizeof(key), by_address);
}

static int poke_byte(pid_t pid, unsigned long address, unsigned char value, unsigned char *old)
{
    errno = 0;
    long word = ptrace(PTRACE_PEEKTEXT, pid, (void *)address, 0);
    if (errno != 0) return -1;
    if (old) *old = (unsigned char)(word & 0xff);
    word = (word & ~0xffL) | value;
    return (int)ptrace(PTRACE_POKETEXT, pid, (void *)address, (void *)word);
}

int main(int argc, char **argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: calls ADDRESSES-FILE OUT-FILE PROGRAM [ARGUMENTS...]\n");
        return 2;
    }
    FILE *list = fopen(argv[1], "r");
    if (!list) {
        perror(argv[1]);
        return 2;
    }
    size_t room = 1024;
    points = malloc(room * sizeof(*points));
    unsigned long address;
    while (fscanf(list, "%lx", &address) == 1) {
        if (count == room) points = realloc(points, (room *= 2) * sizeof(*points));
        points[count].address = address;
        points[count].placed = 0;
        points[count].hit = 0;
        ++count;
    }
    fclose(list);
    qsort(points, count, sizeof(*points), by_address);

    pid_t child = fork();
    if (child == 0) {
        ptrace(PTRACE_TRACEME, 0, 0, 0);
        execv(argv[3], argv + 3);
        _exit(127);
    }
    int status;
    if (waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) return 2;
    ptrace(PTRACE_SETOPTIONS, child, 0, (void *)(PTRACE_O_TRACECLONE | PTRACE_O_EXITKILL));
    size_t placed = 0;
    for (size_t i = 0; i < count; ++i) {
        if (i > 0 && points[i].address == points[i - 1].address) continue;
        if (poke_byte(child, points[i].address, 0xcc, &points[i].original) == 0) {
            points[i].placed = 1;
            ++placed;
        }
    }
    if (placed == 0) {
        fprintf(stderr, "calls: no breakpoint could be placed\n");
        return 2;
    }
    ptrace(PTRACE_CONT, child, 0, 0);

    int exit_status = 0;
    for (;;) {
        pid_t pid = waitpid(-1, &status, __WALL);
        if (pid < 0) break;
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            if (pid == child) exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            continue;
        }
        if (!WIFSTOPPED(status)) continue;
        int signal = WSTOPSIG(status);
        int deliver = 0;
        if (signal == SIGTRAP && (status >> 16) == 0) {
            struct user_regs_struct regs;
            ptrace(PTRACE_GETREGS, pid, 0, &regs);
            struct point *p = find(regs.rip - 1);
            if (p && p->placed) {
                /* Another thread may have hit it first and put it back. */
                if (!p->hit) poke_byte(pid, p->address, p->original, NULL);
                p->hit = 1;
                regs.rip -= 1;
                ptrace(PTRACE_SETREGS, pid, 0, &regs);
            } else {
                deliver = signal;
            }
        } else if (signal == SIGTRAP || (signal == SIGSTOP && pid != child)) {
            /* A new thread, or the stop after one was made. */
        } else {
            deliver = signal;
        }
        ptrace(PTRACE_CONT, pid, 0, (void *)(long)deliver);
    }
    FILE *out = fopen(argv[2], "w");
    if (!out) {
        perror(argv[2]);
        return 2;
    }
    for (size_t i = 0; i < count; ++i)
        if (points[i].hit) fprintf(out, "%lx\n", points[i].address);
    fclose(out);
    return exit_status;
}
