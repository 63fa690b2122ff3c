// Shared helpers of the fuzz targets.
//
// Every target runs the code under test inside FuzzRun: an error object
// that escapes (an assertion failure, an overwritten block) is printed with
// its code, description and location and ends the run with abort(), which
// libFuzzer reports as a crash. FuzzCheck does the same for a property the
// target itself checks.
#pragma once
#include "cmystr.h"
#include "error.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

[[noreturn]] inline void FuzzFail(const char* what, const char* file, int line)
{
    fprintf(stderr, "\n*** fuzz check failed: %s (%s:%d)\n", what, file, line);
    abort();
}

#define FuzzCheck(cond) \
    do { \
        if (!(cond)) FuzzFail(#cond, __FILE__, __LINE__); \
    } while (0)

template <typename F>
void FuzzRun(F body)
{
    try {
        body();
    } catch (const CError& e) {
        fprintf(stderr, "\n*** error object escaped: code %d, %s, %s\n", e.genCode,
                (const char*)e.description, (const char*)e.location);
        abort();
    }
}

// The input as a counted string, any bytes.
inline CMyStr FuzzText(const uint8_t* data, size_t size)
{
    CMyStr s;
    s.SetBinary(reinterpret_cast<const char*>(data), (int)size);
    return s;
}

inline std::string Bytes(const CMyStr& s)
{
    return std::string((const char*)s, (size_t)s.GetLength());
}

// Splits the input at the first n separator bytes into n + 1 parts (the
// missing ones empty).
inline void FuzzSplit(const uint8_t* data, size_t size, char separator, std::string* parts, int n)
{
    std::string rest(reinterpret_cast<const char*>(data), size);
    for (int i = 0; i < n; ++i) {
        size_t at = rest.find(separator);
        if (at == std::string::npos) {
            parts[i] = rest;
            rest.clear();
            for (int j = i + 1; j <= n; ++j) parts[j].clear();
            return;
        }
        parts[i] = rest.substr(0, at);
        rest = rest.substr(at + 1);
    }
    parts[n] = rest;
}

// "<folder>/velmo.ini" in a folder of this process's own, made on the first
// call and removed with all it holds when the process ends. The folder is
// memory-backed when /dev/shm can be written: every profile write syncs
// the file.
inline const std::string& FuzzProfilePath(const char* target)
{
    static std::string dir;
    static std::string path;
    if (path.empty()) {
        struct stat shm;
        std::string base = stat("/dev/shm", &shm) == 0 && access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        dir = base + "/velmo-fuzz-" + target + "-" + std::to_string(getpid());
        mkdir(dir.c_str(), 0700);
        path = dir + "/velmo.ini";
        atexit([] {
            if (DIR* folder = opendir(dir.c_str())) {
                while (dirent* entry = readdir(folder)) {
                    if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
                        unlink((dir + "/" + entry->d_name).c_str());
                }
                closedir(folder);
            }
            rmdir(dir.c_str());
        });
    }
    return path;
}
