// A fixture for network tests that read what the code under test logged:
// a log file in a scratch folder of the test's own.
#pragma once
#include "clogfile.h"
#include "loopback.h"
#include "paths.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace loopback {

// An expected log line with one number in it.
inline std::string Fmt(const char* format, int value)
{
    char buffer[256];
    snprintf(buffer, sizeof(buffer), format, value);
    return buffer;
}

class NetLogTest : public ::testing::Test {
protected:
    using Lines = std::vector<std::string>;

    // name: the scratch folder's name.
    explicit NetLogTest(const char* name) : m_name(name) {}

    void SetUp() override
    {
        path = testpaths::ScratchDir(m_name) + "/net.log";
        log.reset(new CLogFile(path.c_str()));
    }

    // The log's lines after its header line.
    Lines Logged() const
    {
        Lines lines = LogTexts(path);
        if (!lines.empty()) lines.erase(lines.begin());
        return lines;
    }

    std::string path;
    std::unique_ptr<CLogFile> log;

private:
    const char* m_name;
};

}  // namespace loopback
