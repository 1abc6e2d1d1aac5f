#pragma once
// Budgets that the native commands share across the whole program: what all
// calls running at once may hold together, however many there are.

#include <atomic>
#include <cstddef>
#include <utility>

namespace velloran {

// A count shared by concurrent holders, never past its limit. Thread-safe.
class Budget {
 public:
  explicit Budget(std::size_t limit) : m_limit(limit) {}
  Budget(const Budget&) = delete;
  Budget& operator=(const Budget&) = delete;

  std::size_t limit() const noexcept { return m_limit; }
  std::size_t in_use() const noexcept { return m_used.load(); }
  // Takes `n`; false, taking nothing, when that would pass the limit.
  [[nodiscard]] bool take(std::size_t n) noexcept;
  void give(std::size_t n) noexcept { m_used.fetch_sub(n); }

 private:
  const std::size_t m_limit;
  std::atomic<std::size_t> m_used{0};
};

// What one holder took of a budget, given back when released. Move-only.
class BudgetShare {
 public:
  BudgetShare() = default;
  explicit BudgetShare(Budget& budget) noexcept : m_budget(&budget) {}
  BudgetShare(BudgetShare&& other) noexcept
      : m_budget(std::exchange(other.m_budget, nullptr)), m_held(std::exchange(other.m_held, 0)) {}
  BudgetShare& operator=(BudgetShare&& other) noexcept;
  BudgetShare(const BudgetShare&) = delete;
  BudgetShare& operator=(const BudgetShare&) = delete;
  ~BudgetShare() { release(); }

  [[nodiscard]] bool take(std::size_t n) noexcept;
  void give(std::size_t n) noexcept;

 private:
  void release() noexcept;

  Budget* m_budget = nullptr;
  std::size_t m_held = 0;
};

// The descriptors that the commands may hold at once: their share of the
// process's limit (k_command_descriptor_percent), so that a burst of commands
// leaves the rest of the program the descriptors it needs to go on.
Budget& command_descriptor_budget();

}  // namespace velloran
