#pragma once
// One environment variable changed for the length of a scope.

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

namespace testing_support {

// Remembers the variable's value, and puts it back (or unsets it again) when
// it goes out of scope. Not for variables other threads read meanwhile.
class ScopedEnv {
 public:
  explicit ScopedEnv(std::string name) : m_name(std::move(name)) {
    if (const char* old = std::getenv(m_name.c_str())) m_old = old;
  }
  ScopedEnv(std::string name, const std::optional<std::string>& value)
      : ScopedEnv(std::move(name)) {
    set(value);
  }
  ~ScopedEnv() { set(m_old); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  // Sets the variable, or unsets it for none.
  void set(const std::optional<std::string>& value) {
    if (value)
      ::setenv(m_name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(m_name.c_str());
  }

 private:
  std::string m_name;
  std::optional<std::string> m_old;
};

}  // namespace testing_support
