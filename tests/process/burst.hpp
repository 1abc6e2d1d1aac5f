#pragma once
// Runs the burst probe (tests/process/burst_probe.cpp) in a process of its
// own and gives its report.

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/child.hpp"
#include "support/files.hpp"
#include "support/temp_home.hpp"

namespace process_tests {

// `args` follow the probe's own name; `env` is added to the probe's
// environment. A probe that fails or prints no report gives a non-object.
inline nlohmann::json run_burst(const std::vector<std::string>& args,
                                const std::map<std::string, std::string>& env = {}) {
  testing_support::TempDir dir;
  std::vector<std::string> argv = {VELLORAN_BURST_PROBE};
  argv.insert(argv.end(), args.begin(), args.end());
  testing_support::Child probe(argv, env, dir.path() / "out", dir.path() / "err");
  const auto status = probe.wait(std::chrono::minutes(5));
  EXPECT_EQ(status, 0) << testing_support::read_file(dir.path() / "err");
  return nlohmann::json::parse(testing_support::read_file(dir.path() / "out"), nullptr, false);
}

}  // namespace process_tests
