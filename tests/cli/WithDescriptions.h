#pragma once
// A working folder that holds the descriptions of both families, so that kvs-scan matches sensors
// of either, and scans run in it.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Programs.h"

namespace CliTest {

class WithDescriptions : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const std::string& dd : {kNpx, kRta})
      std::filesystem::copy_file(dd, work.path() / std::filesystem::path(dd).filename());
  }
  RunResult scan(const std::vector<std::string>& args) { return runScan(args, in(work.path())); }

  TempDir work;
};

}  // namespace CliTest
