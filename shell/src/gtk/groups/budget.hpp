#pragma once
// What all pages together may keep of one kind (image pixels, menu widgets):
// an amount is taken before what it counts is made, and given back when that
// goes. A bound per web view would be multiplied by every web view a page
// adds; this one is the program's. Any thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

namespace shell::gtk {

class Budget : public std::enable_shared_from_this<Budget> {
 public:
  // An amount taken, given back when the lease is dropped. Move-only.
  class Lease {
   public:
    Lease() = default;
    Lease(Lease&& other) noexcept
        : m_budget(std::move(other.m_budget)), m_amount(std::exchange(other.m_amount, 0)) {}
    Lease& operator=(Lease&& other) noexcept {
      if (this != &other) {
        give_back();
        m_budget = std::move(other.m_budget);
        m_amount = std::exchange(other.m_amount, 0);
      }
      return *this;
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() { give_back(); }

    std::uint64_t amount() const { return m_amount; }

   private:
    friend class Budget;
    Lease(std::shared_ptr<Budget> budget, std::uint64_t amount)
        : m_budget(std::move(budget)), m_amount(amount) {}
    void give_back() {
      if (m_budget) m_budget->m_held.fetch_sub(m_amount);
      m_budget.reset();
      m_amount = 0;
    }

    std::shared_ptr<Budget> m_budget;
    std::uint64_t m_amount = 0;
  };

  // Made with std::make_shared: leases keep it alive.
  explicit Budget(std::uint64_t limit) : m_limit(limit) {}

  std::uint64_t limit() const { return m_limit; }
  std::uint64_t held() const { return m_held.load(); }

  // `amount` more, if it fits beside what is held; none otherwise.
  std::optional<Lease> take(std::uint64_t amount) {
    std::uint64_t held = m_held.load();
    do {
      if (amount > m_limit || held > m_limit - amount) return std::nullopt;
    } while (!m_held.compare_exchange_weak(held, held + amount));
    return Lease(shared_from_this(), amount);
  }

 private:
  const std::uint64_t m_limit;
  std::atomic<std::uint64_t> m_held{0};
};

}  // namespace shell::gtk
