#include "paths.h"

#include <filesystem>

namespace testpaths {
std::string SourceDir()
{
    return VELMO_SOURCE_DIR;
}

std::string BinaryDir()
{
    return VELMO_BINARY_DIR;
}

std::string ScratchDir(const std::string& name)
{
    std::filesystem::path p = std::filesystem::path(VELMO_BINARY_DIR) / "scratch" / name;
    std::error_code ec;
    std::filesystem::remove_all(p, ec);
    std::filesystem::create_directories(p, ec);
    return p.string();
}
}  // namespace testpaths
