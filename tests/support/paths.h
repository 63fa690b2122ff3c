// Where the tests find the source tree, the build tree and scratch space.
#pragma once
#include <string>

namespace testpaths {
std::string SourceDir();
std::string BinaryDir();
// A fresh, empty folder below the build tree for one test; created on call.
std::string ScratchDir(const std::string& name);

// folder + the platform's path separator + name.
std::string JoinPath(const std::string& folder, const std::string& name);
// Writes the bytes as the whole file (binary, truncating).
void WriteBytes(const std::string& path, const std::string& bytes);
// The whole file as bytes; "" when it cannot be read.
std::string ReadBytes(const std::string& path);
// True when the path names an existing file or folder.
bool PathExists(const std::string& path);
}  // namespace testpaths
