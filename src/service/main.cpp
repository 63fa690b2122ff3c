#include "exception.h"
#include "service.h"

int main(int argc, char** argv)
{
    // A crash during a pass leaves its report block in the debug log.
    InstallCrashHandler();
    return VelmoMain(argc, argv);
}
