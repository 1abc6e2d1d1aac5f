// Staged files: written out of sight, named only when complete; what a kill
// or an exit leaves behind.

#include "shell/staged_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/files.hpp"
#include "support/lookalikes.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using shell::StagedFile;
using shell::StagingPoint;
using testing_support::read_file;
using testing_support::write_file;

// How the program names its staging folders.
constexpr std::string_view k_staging = ".velloran-staging-";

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
    StagedFile file = StagedFile::create(dir(), 0666);
    ASSERT_TRUE(file) << file.error();
    write_text(file, "first");
    // Out of sight while written: an unnamed file, or one in a staging folder.
    EXPECT_EQ(entries(dir()).size(), GetParam() ? 0u : 1u);
    for (const auto& name : entries(dir())) EXPECT_TRUE(name.starts_with(k_staging)) << name;
    ASSERT_EQ(file.commit(target), 0);
  }
  EXPECT_EQ(read_file(target), "first");
  EXPECT_EQ(entries(dir()), std::set<std::string>{"data.json"});

  StagedFile file = StagedFile::create(dir(), 0666);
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
    StagedFile file = StagedFile::create(dir(), 0666);
    ASSERT_TRUE(file);
    write_text(file, "half");
  }
  EXPECT_EQ(read_file(dir() / "keep.txt"), "old");
  EXPECT_EQ(entries(dir()), std::set<std::string>{"keep.txt"});
}

TEST_P(Staged, ModeFollowsTheUmask) {
  const mode_t old = ::umask(027);
  StagedFile file = StagedFile::create(dir(), 0666);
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
  StagedFile file = StagedFile::create(dir(), 0666);
  ASSERT_TRUE(file);
  write_text(file, "new");
  EXPECT_NE(file.commit(dir() / "busy"), 0);
  EXPECT_EQ(entries(dir()), std::set<std::string>{"busy"});
  EXPECT_EQ(read_file(dir() / "busy/inside"), "x");
}

TEST_P(Staged, AMissingFolderIsTheCreationsError) {
  StagedFile file = StagedFile::create(dir() / "absent", 0666);
  EXPECT_FALSE(file);
  EXPECT_EQ(file.error(), ENOENT);
}

// A writer killed at each point of its work leaves, beside the target, at
// most a staging folder of its own that the next sweep of the folder removes.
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
      StagedFile file = StagedFile::create(dir(), 0666);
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
        EXPECT_TRUE(name.starts_with(k_staging)) << name;
      }
    }
    shell::remove_stale_staging(dir());
    EXPECT_EQ(entries(dir()), std::set<std::string>{"state.json"});
  }
}

TEST_P(Staged, TheExitRemovesTemporariesOfWorkUnderWay) {
  StagedFile file = StagedFile::create(dir(), 0666);
  ASSERT_TRUE(file);
  write_text(file, "partial");
  shell::remove_temporaries_at_exit();
  EXPECT_TRUE(entries(dir()).empty());
}

// Another write in the same folder sweeps it first: a staged write under way
// there, of this process or any, keeps its file and commits it whole.
TEST_P(Staged, AStagedWriteUnderWaySurvivesASweepByAnotherWrite) {
  StagedFile first = StagedFile::create(dir(), 0666);
  ASSERT_TRUE(first);
  write_text(first, "first half, ");
  shell::remove_stale_staging(dir());
  StagedFile second = StagedFile::create(dir(), 0666);
  ASSERT_TRUE(second);
  write_text(second, "other");
  ASSERT_EQ(second.commit(dir() / "other.txt"), 0);
  write_text(first, "second half");
  ASSERT_EQ(first.commit(dir() / "first.txt"), 0);
  EXPECT_EQ(read_file(dir() / "first.txt"), "first half, second half");
  EXPECT_EQ(read_file(dir() / "other.txt"), "other");
  EXPECT_EQ(entries(dir()), (std::set<std::string>{"first.txt", "other.txt"}));
}

// What a commit asks of the system, in order: the content is on disk before
// the file takes the target's name, and the name is on disk after.
std::vector<std::string> g_calls;
fs::path g_target;

std::string call_on(const char* path) {
  return fs::path(path) == g_target ? "target" : "staging";
}

const shell::StagingCalls k_recording = {
    [](int fd) {
      struct stat st {};
      ::fstat(fd, &st);
      g_calls.push_back(S_ISDIR(st.st_mode) ? "sync folder" : "sync file");
      return ::fsync(fd);
    },
    [](int from_dir, const char* from, int to_dir, const char* to, int flags) {
      const int r = ::linkat(from_dir, from, to_dir, to, flags);
      g_calls.push_back("link to " + call_on(to) + (r == 0 ? "" : " failed"));
      return r;
    },
    [](const char* from, const char* to) {
      const int r = ::rename(from, to);
      g_calls.push_back("rename to " + call_on(to) + (r == 0 ? "" : " failed"));
      return r;
    },
};

TEST_P(Staged, TheContentIsOnDiskBeforeItTakesTheTargetsName) {
  struct Case {
    bool replacing;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases =
      GetParam() ? std::vector<Case>{{false, {"sync file", "link to target", "sync folder"}},
                                     {true,
                                      {"sync file", "link to target failed", "link to staging",
                                       "rename to target", "sync folder"}}}
                 : std::vector<Case>{{false, {"sync file", "rename to target", "sync folder"}},
                                     {true, {"sync file", "rename to target", "sync folder"}}};
  shell::set_staging_calls(&k_recording);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.replacing ? "replacing" : "new");
    g_target = dir() / (c.replacing ? "old.txt" : "new.txt");
    if (c.replacing) write_file(g_target, "old");
    StagedFile file = StagedFile::create(dir(), 0666);
    ASSERT_TRUE(file);
    write_text(file, "content");
    g_calls.clear();
    EXPECT_EQ(file.commit(g_target), 0);
    EXPECT_EQ(g_calls, c.calls);
    EXPECT_EQ(read_file(g_target), "content");
  }
  shell::set_staging_calls(nullptr);
}

INSTANTIATE_TEST_SUITE_P(FileSystems, Staged, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Unnamed" : "NamedOnly"; });

// A staging folder: named as no user file is by chance, marked and locked
// by its maker while it lives, gone with it.
TEST(StagingFolder, ItsMakerHoldsItUntilReleasedAndItGoesWithItsFiles) {
  testing_support::TempDir tmp;
  auto folder = shell::StagingFolder::create(tmp.path());
  ASSERT_TRUE(folder) << folder.error();
  auto other = shell::StagingFolder::create(tmp.path());
  ASSERT_TRUE(other) << other.error();
  EXPECT_NE(folder.path(), other.path());
  const std::string name = folder.path().filename().string();
  ASSERT_TRUE(name.starts_with(k_staging)) << name;
  const std::string id = name.substr(k_staging.size());
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
  EXPECT_EQ(read_file(folder.path() / ".owner"), "velloran staging " + id + "\n");
  write_file(folder.path() / "report.pdf", "partial");
  write_file(folder.path() / "report.pdf.wkdownload", "partial");

  // Its maker lives: a sweep, from this process too, leaves it whole.
  shell::remove_stale_staging(tmp.path());
  EXPECT_EQ(read_file(folder.path() / "report.pdf"), "partial");

  const fs::path path = folder.path();
  folder = shell::StagingFolder();
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(entries(tmp.path()), std::set<std::string>{other.path().filename().string()});
}

// A sweep removes the staging folders of this program's whose writer is
// gone, and nothing else: not the user's entries that look like
// temporaries, of whatever shape, not a staging folder whose writer lives
// on in another process, not what a link points at.
TEST(StaleStaging, OnlyTheProgramsOwnStagingOfAGoneWriterGoes) {
  testing_support::TempDir tmp;
  const fs::path dir = tmp.path() / "folder";
  testing_support::LookAlikes look_alikes(dir, VELLORAN_STAGING_HOLDER);
  shell::remove_stale_staging(dir);
  EXPECT_EQ(look_alikes.changes(), "");
  EXPECT_TRUE(look_alikes.live_kept());
  EXPECT_TRUE(look_alikes.killed_removed());
}

// A staging folder a sweep meets while its maker is making it, or that a
// maker killed then left: empty, or holding only its marker being written.
// The sweep removes it only when no one holds that marker's lock and what
// the marker holds is the start of the folder's own marker text.
TEST(StaleStaging, AFolderCaughtWhileBeingMadeGoesOnlyWhenItsMakerIsGone) {
  testing_support::TempDir tmp;
  const fs::path dir = tmp.path();
  struct Case {
    std::string id;
    std::optional<std::string> marker;  // ".owner.new"; none: the folder is empty
    bool locked;
    bool other_file;
    bool removed;
  };
  auto id = [](char c) { return std::string(32, c); };
  const auto text = [&](char c) { return "velloran staging " + id(c) + "\n"; };
  const Case cases[] = {
      {id('0'), std::nullopt, false, false, true},
      {id('1'), "", false, false, true},
      {id('2'), text('2').substr(0, 20), false, false, true},
      {id('3'), text('3'), false, false, true},
      {id('4'), text('4').substr(0, 20), true, false, false},
      {id('5'), "", true, false, false},
      {id('6'), "velloran staging elsewhere\n", false, false, false},
      {id('7'), text('7'), false, true, false},
  };
  std::vector<int> held;
  for (const auto& c : cases) {
    const fs::path folder = dir / (std::string(k_staging) + c.id);
    fs::create_directories(folder);
    if (c.other_file) write_file(folder / "note.txt", "a note");
    if (!c.marker) continue;
    write_file(folder / ".owner.new", *c.marker);
    if (!c.locked) continue;
    const int fd = ::open((folder / ".owner.new").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &lock), 0);
    held.push_back(fd);
  }
  shell::remove_stale_staging(dir);
  for (const auto& c : cases) {
    EXPECT_EQ(fs::exists(dir / (std::string(k_staging) + c.id)), !c.removed) << c.id;
  }
  for (const int fd : held) ::close(fd);
}

// A writer in another pid namespace (a sandboxed copy of the program) keeps
// its staging folder: its process id here says nothing.
TEST(StaleStaging, AWriterInAnotherPidNamespaceKeepsItsStaging) {
  if (std::system("unshare --pid --fork --kill-child true >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no right to make a pid namespace";
  testing_support::TempDir tmp;
  const fs::path dir = tmp.path() / "folder";
  testing_support::LookAlikes look_alikes(dir, VELLORAN_STAGING_HOLDER);
  const fs::path inside = look_alikes.staging(dir, VELLORAN_STAGING_HOLDER, "live",
                                              {"unshare", "--pid", "--fork", "--kill-child"});
  const auto before = testing_support::tree_of(inside);
  ASSERT_FALSE(before.empty());
  shell::remove_stale_staging(dir);
  EXPECT_EQ(testing_support::tree_of(inside), before);
  EXPECT_TRUE(look_alikes.killed_removed());
}

}  // namespace
