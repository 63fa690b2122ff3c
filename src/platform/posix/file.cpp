#include "platform.h"

int _access(const char* path, int mode)
{
    int m = F_OK;
    if (mode & 2) m |= W_OK;
    if (mode & 4) m |= R_OK;
    return access(path, m);
}

int* _velmo_doserrno()
{
    return &errno;
}
