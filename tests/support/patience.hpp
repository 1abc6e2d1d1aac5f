#pragma once
// How long tests wait for what they wait on. Every deadline a test waits
// against passes through patient(), so one factor gives a slow or loaded
// machine more time: VELLORAN_TEST_PATIENCE, read once (a positive number,
// default 3, enough for a loaded two-core machine). CTest's timeout of each
// case scales with the same variable (support/patience.cmake). A longer
// deadline only costs time when a test is failing.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace testing_support {

inline constexpr double k_default_patience = 3;

// The factor; a value that is not a positive number stops the test run.
inline double patience() {
  static const double factor = [] {
    const char* text = std::getenv("VELLORAN_TEST_PATIENCE");
    if (!text || !*text) return k_default_patience;
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (*end != '\0' || !std::isfinite(v) || v <= 0) {
      std::fprintf(stderr, "VELLORAN_TEST_PATIENCE=%s is not a positive number\n", text);
      std::abort();
    }
    return v;
  }();
  return factor;
}

// `limit` stretched by the factor.
inline std::chrono::milliseconds patient(std::chrono::milliseconds limit) {
  return std::chrono::milliseconds(
      static_cast<std::chrono::milliseconds::rep>(std::ceil(limit.count() * patience())));
}

// The moment `limit` (stretched) from now.
inline std::chrono::steady_clock::time_point deadline_in(std::chrono::milliseconds limit) {
  return std::chrono::steady_clock::now() + patient(limit);
}

}  // namespace testing_support
