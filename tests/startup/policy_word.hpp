#pragma once
// The word the test build reports for a web view's hardware-acceleration policy.

#include <webkit2/webkit2.h>

inline const char* policy_word(WebKitHardwareAccelerationPolicy policy) {
  switch (policy) {
    case WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS:
      return "always";
    case WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER:
      return "never";
    default:
      return "on-demand";
  }
}
