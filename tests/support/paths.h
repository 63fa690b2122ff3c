// Where the tests find the source tree, the build tree and scratch space.
#pragma once
#include <string>

namespace testpaths {
std::string SourceDir();
std::string BinaryDir();
// A fresh, empty folder below the build tree for one test; created on call.
std::string ScratchDir(const std::string& name);
}  // namespace testpaths
