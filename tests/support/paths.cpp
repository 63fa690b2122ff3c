/*
 * Locates the source and build trees through the VELMO_SOURCE_DIR and VELMO_BINARY_DIR macros and
 * gives each test a fresh scratch folder below the build tree. It also offers whole-file binary
 * writing and reading, path joining and an existence check.
 */
#include "paths.h"

#include "platform.h"

#include <filesystem>
#include <fstream>
#include <iterator>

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
    // Errors land in ec and go no further, so the path is returned whether or not the removal and
    // creation worked.
    std::error_code ec;
    std::filesystem::remove_all(p, ec);
    std::filesystem::create_directories(p, ec);
    return p.string();
}

std::string JoinPath(const std::string& folder, const std::string& name)
{
    return folder + PathSeparator() + name;
}

void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool PathExists(const std::string& path)
{
    return _access(path.c_str(), 0) == 0;
}
}  // namespace testpaths
