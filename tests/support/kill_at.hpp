#pragma once
// For a helper process that a test kills in the middle of committing a file:
// it kills itself at a named point of the commit.

#include <signal.h>

#include <string_view>

#include "shell/staged_file.hpp"

namespace testing_support {

// `point` is "written" or "named".
inline void kill_self_at(std::string_view point) {
  static shell::StagingPoint at;
  at = point == "named" ? shell::StagingPoint::Named : shell::StagingPoint::Written;
  shell::set_staging_hook([](shell::StagingPoint p) {
    if (p == at) ::raise(SIGKILL);
    return true;
  });
}

}  // namespace testing_support
