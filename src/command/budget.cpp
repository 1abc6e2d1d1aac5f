#include "command/budget.hpp"

#include <sys/resource.h>

#include <limits>

#include "shell/limits.hpp"

namespace velloran {

bool Budget::take(std::size_t n) noexcept {
  std::size_t used = m_used.load();
  do {
    if (n > m_limit - used) return false;
  } while (!m_used.compare_exchange_weak(used, used + n));
  return true;
}

BudgetShare& BudgetShare::operator=(BudgetShare&& other) noexcept {
  if (this != &other) {
    release();
    m_budget = std::exchange(other.m_budget, nullptr);
    m_held = std::exchange(other.m_held, 0);
  }
  return *this;
}

bool BudgetShare::take(std::size_t n) noexcept {
  if (!m_budget || !m_budget->take(n)) return false;
  m_held += n;
  return true;
}

void BudgetShare::give(std::size_t n) noexcept {
  if (!m_budget) return;
  m_budget->give(n);
  m_held -= n;
}

void BudgetShare::release() noexcept {
  if (m_budget) m_budget->give(m_held);
  m_budget = nullptr;
  m_held = 0;
}

Budget& command_descriptor_budget() {
  // Leaked on purpose: calls may still end during exit.
  static auto* budget = [] {
    rlimit lim{};
    std::size_t share = std::numeric_limits<std::size_t>::max();
    if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY) {
      // The limit times the share, over a hundred, without overflow.
      constexpr rlim_t percent = shell::k_command_descriptor_percent;
      share = static_cast<std::size_t>(lim.rlim_cur / 100 * percent +
                                       lim.rlim_cur % 100 * percent / 100);
    }
    return new Budget(share);
  }();
  return *budget;
}

}  // namespace velloran
