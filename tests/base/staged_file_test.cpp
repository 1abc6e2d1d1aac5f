// Staged files: written out of sight, named only when complete; what a kill
// or an exit leaves behind.

#include "shell/staged_file.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "support/files.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using shell::StagedFile;
using shell::StagingPoint;
using testing_support::read_file;
using testing_support::write_file;

std::set<std::string> entries(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

void write_text(const StagedFile& file, const std::string& text) {
  ASSERT_EQ(::write(file.fd(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

// The hook's choice for this process: whether unnamed files exist, and the
// point at which the process kills itself.
bool g_unnamed = true;
std::optional<StagingPoint> g_kill_at;

bool hook(StagingPoint point) {
  if (point == g_kill_at) ::raise(SIGKILL);
  return point != StagingPoint::Unnamed || g_unnamed;
}

class Staged : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    g_unnamed = GetParam();
    g_kill_at.reset();
    shell::set_staging_hook(hook);
  }
  void TearDown() override { shell::set_staging_hook(nullptr); }

  testing_support::TempDir m_tmp;
  fs::path dir() const { return m_tmp.path(); }
};

TEST_P(Staged, CommitNamesANewFileAndReplacesAnOldOneLeavingNothingElse) {
  const fs::path target = dir() / "data.json";
  {
    StagedFile file = StagedFile::create(dir(), "data.json", 0666);
    ASSERT_TRUE(file) << file.error();
    write_text(file, "first");
    // Out of sight while written: an unnamed file, or only its temporary.
    EXPECT_EQ(entries(dir()).size(), GetParam() ? 0u : 1u);
    ASSERT_EQ(file.commit(target), 0);
  }
  EXPECT_EQ(read_file(target), "first");
  EXPECT_EQ(entries(dir()), std::set<std::string>{"data.json"});

  StagedFile file = StagedFile::create(dir(), "data.json", 0666);
  ASSERT_TRUE(file);
  write_text(file, "second");
  EXPECT_EQ(read_file(target), "first") << "the old content stays until the commit";
  ASSERT_EQ(file.commit(target), 0);
  EXPECT_EQ(read_file(target), "second");
  EXPECT_EQ(entries(dir()), std::set<std::string>{"data.json"});
}

TEST_P(Staged, AFileReleasedUncommittedLeavesNothing) {
  write_file(dir() / "keep.txt", "old");
  {
    StagedFile file = StagedFile::create(dir(), "keep.txt", 0666);
    ASSERT_TRUE(file);
    write_text(file, "half");
  }
  EXPECT_EQ(read_file(dir() / "keep.txt"), "old");
  EXPECT_EQ(entries(dir()), std::set<std::string>{"keep.txt"});
}

TEST_P(Staged, ModeFollowsTheUmask) {
  const mode_t old = ::umask(027);
  StagedFile file = StagedFile::create(dir(), "m", 0666);
  ::umask(old);
  ASSERT_TRUE(file);
  ASSERT_EQ(file.commit(dir() / "m"), 0);
  struct stat st {};
  ASSERT_EQ(::stat((dir() / "m").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_P(Staged, AFailedCommitKeepsTheTargetAndLeavesNothing) {
  // A folder with content in the target's place cannot be replaced.
  write_file(dir() / "busy/inside", "x");
  StagedFile file = StagedFile::create(dir(), "busy", 0666);
  ASSERT_TRUE(file);
  write_text(file, "new");
  EXPECT_NE(file.commit(dir() / "busy"), 0);
  EXPECT_EQ(entries(dir()), std::set<std::string>{"busy"});
  EXPECT_EQ(read_file(dir() / "busy/inside"), "x");
}

TEST_P(Staged, AMissingFolderIsTheCreationsError) {
  StagedFile file = StagedFile::create(dir() / "absent", "x", 0666);
  EXPECT_FALSE(file);
  EXPECT_EQ(file.error(), ENOENT);
}

// A writer killed at each point of its work leaves, beside the target, at
// most a temporary that the next writer of that name removes.
TEST_P(Staged, AKilledWriterLeavesNothingTheNextWriterKeeps) {
  const StagingPoint points[] = {StagingPoint::Written, StagingPoint::Named};
  for (const StagingPoint point : points) {
    SCOPED_TRACE(static_cast<int>(point));
    const fs::path target = dir() / "state.json";
    write_file(target, "old");
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      g_kill_at = point;
      StagedFile file = StagedFile::create(dir(), "state.json", 0666);
      if (!file || ::write(file.fd(), "new", 3) != 3) ::_exit(2);
      (void)file.commit(target);
      ::_exit(3);  // the hook did not fire
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(read_file(target), "old");
    const auto left = entries(dir());
    if (GetParam() && point == StagingPoint::Written) {
      EXPECT_EQ(left, std::set<std::string>{"state.json"}) << "an unnamed file leaves no trace";
    }
    for (const auto& name : left) {
      if (name != "state.json") {
        EXPECT_TRUE(name.starts_with(".state.json.")) << name;
      }
    }
    shell::remove_stale_temporaries(dir(), "state.json");
    EXPECT_EQ(entries(dir()), std::set<std::string>{"state.json"});
  }
}

TEST_P(Staged, TheExitRemovesTemporariesOfWorkUnderWay) {
  StagedFile file = StagedFile::create(dir(), "part.bin", 0666);
  ASSERT_TRUE(file);
  write_text(file, "partial");
  shell::remove_temporaries_at_exit();
  EXPECT_TRUE(entries(dir()).empty());
}

INSTANTIATE_TEST_SUITE_P(FileSystems, Staged, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Unnamed" : "NamedOnly"; });

// Given a name, only that name's temporaries of gone processes go; given
// none, those of every name.
TEST(StaleTemporaries, OnlyThoseOfGoneProcessesGoForThatNameOrForAny) {
  // A process that has ended: its id names no process (until reused).
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  const std::string dead = std::to_string(gone);
  const std::string self = std::to_string(::getpid());

  struct Case {
    std::string name;
    bool removed_for_a_txt;
    bool removed_for_any;
  };
  const Case cases[] = {
      {".a.txt." + dead + ".00ff00ff00ff00ff.tmp", true, true},
      {".a.txt." + dead + ".7.tmp", true, true},  // the counter form of older runs
      {".a.txt." + self + ".00ff00ff00ff00ff.tmp", false, false},
      {".a.txt.1.00ff00ff00ff00ff.tmp", false, false},  // a running process
      {".b.txt." + dead + ".00ff00ff00ff00ff.tmp", false, true},
      {".a.txt.x." + dead + ".00ff00ff00ff00ff.tmp", false, true},
      {".a.txt." + dead + ".00ff00ff00ff00ff.tmp.bak", false, false},
      {".a.txt." + dead + ".xyz.tmp", false, false},
      {".a.txt.." + dead + ".ab.tmp", false, true},  // of the name "a.txt."
      {"a.txt." + dead + ".ab.tmp", false, false},
      {"." + dead + ".ab.tmp", false, false},
      {".a.txt.12345678901.ab.tmp", false, false},
      {"a.txt", false, false},
  };
  for (const bool any : {false, true}) {
    testing_support::TempDir tmp;
    const fs::path dir = tmp.path();
    for (const auto& c : cases) write_file(dir / c.name, "x");
    // Folders of gone processes go with their content.
    write_file(dir / (".a.txt." + dead + ".0a.tmp") / "a.txt.wkdownload", "partial");
    write_file(dir / (".c.bin." + dead + ".0a.tmp") / "c.bin.wkdownload", "partial");

    if (any) {
      shell::remove_stale_temporaries(dir);
    } else {
      shell::remove_stale_temporaries(dir, "a.txt");
    }
    std::set<std::string> expected;
    for (const auto& c : cases)
      if (!(any ? c.removed_for_any : c.removed_for_a_txt)) expected.insert(c.name);
    if (!any) expected.insert(".c.bin." + dead + ".0a.tmp");
    EXPECT_EQ(entries(dir), expected) << (any ? "any name" : "a.txt");
  }
}

}  // namespace
