#include "command/budget.hpp"

#include <sys/resource.h>

#include <limits>
#include <memory>

#include "shell/limits.hpp"

namespace velloran {

Budget& command_descriptor_budget() {
  // Leaked on purpose: calls may still end during exit.
  static auto* budget = [] {
    rlimit lim{};
    std::uint64_t share = std::numeric_limits<std::uint64_t>::max();
    if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY) {
      // The limit times the share, over a hundred, without overflow.
      constexpr rlim_t percent = shell::k_command_descriptor_percent;
      share = lim.rlim_cur / 100 * percent + lim.rlim_cur % 100 * percent / 100;
    }
    return new std::shared_ptr<Budget>(std::make_shared<Budget>(share));
  }();
  return **budget;
}

}  // namespace velloran
