#pragma once
// What all holders together may keep of one kind (image pixels, menu widgets,
// the native commands' output and descriptors): an amount is taken before
// what it counts is made, and given back when that goes. A bound per web
// view or per call would be multiplied by every one a page makes; this one
// is the program's. Any thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

namespace shell {

class Budget : public std::enable_shared_from_this<Budget> {
 public:
  // An amount taken, given back when the lease is dropped; it may grow and
  // shrink meanwhile. Move-only.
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

    // `more` of the same budget, if it fits beside what is held; false,
    // taking nothing, when it does not or the lease has no budget.
    [[nodiscard]] bool grow(std::uint64_t more) {
      if (!m_budget || !m_budget->reserve(more)) return false;
      m_amount += more;
      return true;
    }
    // Gives `less` (at most amount()) back early.
    void shrink(std::uint64_t less) {
      if (!m_budget) return;
      m_budget->m_held.fetch_sub(less);
      m_amount -= less;
    }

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
  Budget(const Budget&) = delete;
  Budget& operator=(const Budget&) = delete;

  std::uint64_t limit() const { return m_limit; }
  std::uint64_t held() const { return m_held.load(); }

  // `amount` more, if it fits beside what is held; none otherwise. A lease
  // of nothing always fits, to grow as what it counts arrives.
  std::optional<Lease> take(std::uint64_t amount) {
    if (!reserve(amount)) return std::nullopt;
    return Lease(shared_from_this(), amount);
  }

 private:
  bool reserve(std::uint64_t amount) {
    std::uint64_t held = m_held.load();
    do {
      if (amount > m_limit || held > m_limit - amount) return false;
    } while (!m_held.compare_exchange_weak(held, held + amount));
    return true;
  }

  const std::uint64_t m_limit;
  std::atomic<std::uint64_t> m_held{0};
};

}  // namespace shell
