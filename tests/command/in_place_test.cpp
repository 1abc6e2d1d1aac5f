#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "command/cmds/commands.hpp"
#include "support/temp_home.hpp"

extern char** environ;

namespace fs = std::filesystem;
using testing_support::TempDir;

namespace {

fs::path probe_binary() {
  return testing_support::test_binary_dir() / "command_probe";
}

// A child with piped stdin and stdout; the test talks to it line by line.
class Child {
 public:
  explicit Child(std::vector<std::string> argv) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    const int rc = posix_spawnp(&m_pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    m_in = in[1];
    m_out = out[0];
    if (rc != 0) m_pid = -1;
  }
  ~Child() {
    close(m_in);
    close(m_out);
    wait();
  }
  bool started() const { return m_pid > 0; }
  std::string read_line() {
    std::string line;
    char c;
    while (::read(m_out, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  void write_line(const std::string& s) {
    const std::string line = s + "\n";
    EXPECT_EQ(::write(m_in, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }
  int wait() {
    if (m_pid <= 0) return m_status;
    int st = 0;
    waitpid(m_pid, &st, 0);
    m_pid = -1;
    m_status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return m_status;
  }

 private:
  pid_t m_pid = -1;
  int m_in = -1, m_out = -1;
  int m_status = -1;
};

std::string run_probe(const fs::path& exe, const std::string& mode) {
  Child child({exe.string(), mode});
  EXPECT_TRUE(child.started()) << exe;
  return child.read_line();
}

fs::path place_probe(const fs::path& dir) {
  fs::create_directories(dir);
  const auto target = dir / "probe";
  fs::copy_file(probe_binary(), target);
  fs::permissions(target, fs::perms::owner_all);
  return target;
}

TEST(GetExeDir, AnswersTheDirectoryOfTheExecutable) {
  const auto r = velloran::cmds::get_exe_dir();
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(*r, testing_support::test_binary_dir().string());
  EXPECT_NE(r->back(), '/');
}

TEST(GetExeDir, FollowsSymlinksToTheRealFile) {
  TempDir tmp;
  const auto real = place_probe(tmp.path() / "real dir" / "bin");
  fs::create_directories(tmp.path() / "links");
  fs::create_symlink(real, tmp.path() / "links" / "probe-link");
  EXPECT_EQ(run_probe(tmp.path() / "links" / "probe-link", "exe_dir"),
            "ok:" + (tmp.path() / "real dir" / "bin").string());
}

TEST(GetExeDir, NonAsciiDirectoryIsAnsweredUnchanged) {
  TempDir tmp;
  const auto dir = tmp.path() / "caf\xC3\xA9 \xE2\x9C\x93";
  EXPECT_EQ(run_probe(place_probe(dir), "exe_dir"), "ok:" + dir.string());
}

TEST(GetExeDir, NonUtf8DirectoryIsRefusedWithItsPosition) {
  TempDir tmp;
  const auto base = tmp.path().string() + "/caf";
  const auto index = std::to_string(base.size());
  // A stray byte inside the path, and one at the very end of the directory.
  EXPECT_EQ(run_probe(place_probe(base + "\xE9/bin"), "exe_dir"),
            "err:invalid utf-8 sequence of 1 bytes from index " + index);
  EXPECT_EQ(run_probe(place_probe(base + "\xE9"), "exe_dir"),
            "err:incomplete utf-8 byte sequence from index " + index);
  // Two bytes of a three-byte sequence, then a non-continuation byte.
  EXPECT_EQ(run_probe(place_probe(base + "\xE2\x9C" + "x"), "exe_dir"),
            "err:invalid utf-8 sequence of 2 bytes from index " + index);
}

TEST(GetExeDir, NonUtf8FileNameInUtf8DirectoryIsFine) {
  TempDir tmp;
  const auto dir = tmp.path() / "bin";
  place_probe(dir);
  const auto odd = dir / "pr\xFFobe";
  fs::rename(dir / "probe", odd);
  EXPECT_EQ(run_probe(odd, "exe_dir"), "ok:" + dir.string());
}

TEST(GetExeDir, DeletedOrMovedExecutableIsNotCached) {
  TempDir tmp;
  {
    Child child({place_probe(tmp.path() / "a").string(), "exe_dir_after_line"});
    ASSERT_EQ(child.read_line(), "ready");
    fs::remove(tmp.path() / "a" / "probe");
    child.write_line("go");
    EXPECT_EQ(child.read_line(), "ok:" + (tmp.path() / "a").string());
  }
  {
    Child child({place_probe(tmp.path() / "b").string(), "exe_dir_after_line"});
    ASSERT_EQ(child.read_line(), "ready");
    fs::create_directories(tmp.path() / "c");
    fs::rename(tmp.path() / "b" / "probe", tmp.path() / "c" / "moved");
    child.write_line("go");
    EXPECT_EQ(child.read_line(), "ok:" + (tmp.path() / "c").string());
  }
}

TEST(GetExeDir, WithoutProcItSaysSo) {
  // A private mount namespace in which /proc is gone.
  const std::string no_proc = "umount -l /proc";
  if (std::system(("unshare -m --propagation private sh -c '" + no_proc +
                   " && test ! -e /proc/self' >/dev/null 2>&1")
                      .c_str()) != 0) {
    GTEST_SKIP() << "cannot unmount /proc in a private mount namespace here";
  }
  Child child({"unshare", "-m", "--propagation", "private", "sh", "-c",
               no_proc + " && exec \"$0\" exe_dir", probe_binary().string()});
  EXPECT_EQ(child.read_line(), "err:no /proc/self/exe available. Is /proc mounted?");
  EXPECT_EQ(child.wait(), 0);
}

class GetEnvVar : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const auto& n : m_set) unsetenv(n.c_str());
  }
  void set(const std::string& name, const std::string& value) {
    ASSERT_EQ(setenv(name.c_str(), value.c_str(), 1), 0);
    m_set.push_back(name);
  }

 private:
  std::vector<std::string> m_set;
};

TEST_F(GetEnvVar, WellFormedValuesComeBackByteForByte) {
  const std::vector<std::string> values = {"", "plain", "tab\tline\nquote\"back\\slash",
                                           "\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80 \xE2\x80\xA8",
                                           std::string(70000, 'v')};
  for (const auto& v : values) {
    set("VELLORAN_T_VALUE", v);
    const auto r = velloran::cmds::get_env_var("VELLORAN_T_VALUE");
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(*r, v);
  }
}

TEST_F(GetEnvVar, NamesAreTakenAsGiven) {
  set("VELLORAN_T_Case", "mixed");
  set(" VELLORAN_T_SPACED ", "spaced");
  EXPECT_EQ(*velloran::cmds::get_env_var("VELLORAN_T_Case"), "mixed");
  EXPECT_EQ(*velloran::cmds::get_env_var(" VELLORAN_T_SPACED "), "spaced");
  for (const std::string& name : std::vector<std::string>{
           "VELLORAN_T_CASE", "VELLORAN_T_SPACED", "", "VELLORAN_T_UNSET", "VELLORAN_T_Case=x",
           std::string("VELLORAN_T_Case\0", 16), std::string("\0VELLORAN_T_Case", 16)}) {
    const auto r = velloran::cmds::get_env_var(name);
    ASSERT_FALSE(r.ok()) << "name " << name;
    EXPECT_EQ(r.error().message, "environment variable not found");
  }
}

TEST_F(GetEnvVar, IllFormedValuesAreQuotedInTheError) {
  struct Case {
    std::string value;
    std::string quoted;
  };
  const Case cases[] = {
      {"a\xFF"
       "b",
       R"("a\xFFb")"},
      {"\t\"x\xC3", R"("\t\"x\xC3")"},
      {"\x1B\xC2\xA0\xFF", R"("\u{1b}\u{a0}\xFF")"},
      {"e\xCC\x81 'q' \\ \r\n\xFE", R"("e\u{301} \'q\' \\ \r\n\xFE")"},
      {"\xC3\xA9\xE2\x80\xAE\xEE\x80\x80\xEF\xBF\xBF\x80", R"("é\u{202e}\u{e000}\u{ffff}\x80")"},
      {"\xE2\x80\xA8\xE3\x80\x80\xED\xA0\x80", R"("\u{2028}\u{3000}\xED\xA0\x80")"},
      {"\xC0\xAF\xF4\x90\x80\x80\xF0\x9F\x98", R"("\xC0\xAF\xF4\x90\x80\x80\xF0\x9F\x98")"},
      {"\xF0\x9F\x98\x80\x7F\x01\xFF", R"("😀\u{7f}\u{1}\xFF")"},
  };
  for (const auto& c : cases) {
    set("VELLORAN_T_BAD", c.value);
    const auto r = velloran::cmds::get_env_var("VELLORAN_T_BAD");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "environment variable was not valid unicode: " + c.quoted);
  }
}

TEST(FindPort, AnswersAPortThatCanBeBoundAgain) {
  for (int i = 0; i < 2; ++i) {
    const auto r = velloran::cmds::find_port();
    ASSERT_TRUE(r.ok()) << r.error().message;
    ASSERT_NE(*r, 0);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(*r);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
    close(fd);
  }
}

TEST(FindPort, LeavesNoDescriptorOpen) {
  const auto count = [] {
    return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{});
  };
  const auto before = count();
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(velloran::cmds::find_port().ok());
  EXPECT_EQ(count(), before);
}

TEST(FindPort, DescriptorLimitGivesEmfileThenRecovers) {
  Child child({probe_binary().string(), "find_port_fd_limit"});
  EXPECT_EQ(child.read_line(), "err:" + std::string(std::strerror(EMFILE)) + " (os error 24)");
  EXPECT_EQ(child.read_line().rfind("ok:", 0), 0u);
  EXPECT_EQ(child.wait(), 0);
}

TEST(FindPort, WithoutALoopbackAddressGivesTheAddressError) {
  // A fresh network namespace whose loopback is up but holds no 127.0.0.1.
  const std::string no_loopback = "ip link set lo up && ip addr del 127.0.0.1/8 dev lo";
  if (std::system(("unshare -n sh -c '" + no_loopback + "' >/dev/null 2>&1").c_str()) != 0) {
    GTEST_SKIP() << "cannot make a network namespace without a loopback address here";
  }
  Child child({"unshare", "-n", "sh", "-c", no_loopback + " && exec \"$0\" find_port",
               probe_binary().string()});
  EXPECT_EQ(child.read_line(),
            "err:" + std::string(std::strerror(EADDRNOTAVAIL)) + " (os error 99)");
  EXPECT_EQ(child.wait(), 0);
}

}  // namespace
