#pragma once
// A program run by a test in a process of its own.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/poll.hpp"

namespace testing_support {

// A child process with extra environment and its output in files.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
        const std::filesystem::path& out, const std::filesystem::path& err,
        const std::vector<std::string>& unset = {}) {
    const pid_t parent = getpid();
    m_pid = fork();
    if (m_pid == 0) {
      // A test run that dies early takes its children with it.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(127);
      for (const auto& name : unset) unsetenv(name.c_str());
      for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
      int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(o, STDOUT_FILENO);
      dup2(e, STDERR_FILENO);
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
  }
  ~Child() {
    if (m_pid > 0 && !m_status) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
  }
  pid_t pid() const { return m_pid; }
  // The exit status, or -signal; none when still running at the deadline.
  std::optional<int> wait(std::chrono::milliseconds limit) {
    eventually(
        [&] {
          int st = 0;
          if (waitpid(m_pid, &st, WNOHANG) == m_pid)
            m_status = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
          return m_status.has_value();
        },
        limit);
    return m_status;
  }

 private:
  pid_t m_pid = -1;
  std::optional<int> m_status;
};

}  // namespace testing_support
