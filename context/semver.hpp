#pragma once
// Semantic versions (SemVer 2.0.0): MAJOR.MINOR.PATCH[-PRE][+BUILD].

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.hpp"

namespace velloran {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers, in order
  std::vector<std::string> build;        // build metadata identifiers, in order
  bool operator==(const SemVer&) const = default;
};

// Any thread. Strict: no leading "v", no blanks, no leading zeros in numbers.
// The error message is the parser's error in its debug form.
shell::Result<SemVer> parse_version(std::string_view text);

}  // namespace velloran
