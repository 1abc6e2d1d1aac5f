// The program end to end at its end: a desktop's signals run the normal exit,
// and an exit in the middle of a download leaves nothing of it behind.

#include <sys/stat.h>

#include "app_run.hpp"

namespace {

using namespace app_run;

constexpr const char* k_bus_name = "org.com_vlr_app_desktop.SingleInstance";

class Exit : public AppRun {
 protected:
  // The inode of the store file once the store has not written it for a
  // second: the window's first events are saved by then.
  std::optional<ino_t> quiet_store_file() {
    const fs::path file = data_dir() / "app_data.json";
    std::optional<ino_t> last;
    int quiet = 0;
    eventually(
        [&] {
          struct stat st {};
          if (::stat(file.c_str(), &st) != 0) return false;
          quiet = last == st.st_ino ? quiet + 1 : 0;
          last = st.st_ino;
          return quiet >= 10;
        },
        60s, 100ms);
    if (quiet < 10) return std::nullopt;
    return last;
  }
};

class SignalExit : public Exit, public testing::WithParamInterface<int> {};

// The signal runs the exit: the store writes its file (each write makes a
// new file, so the inode shows it), the guard gives its bus name back, and
// the status is 0.
TEST_P(SignalExit, RunsTheNormalExit) {
  const int sig = GetParam();
  auto app = start_app();
  auto w = main_window(*app);
  ASSERT_TRUE(w) << app_err();
  const auto written = quiet_store_file();
  ASSERT_TRUE(written) << "the store never settled\n" << app_err();
  // A hand edit during the run, which the exit save replaces.
  const fs::path file = data_dir() / "app_data.json";
  { std::ofstream(file, std::ios::trunc) << "{\"hand\": 1}"; }

  Child monitor(
      {"dbus-monitor", "--address", bus_address, "type='method_call',member='ReleaseName'"}, {},
      dir / "monitor.out", dir / "monitor.err");
  ASSERT_TRUE(eventually([&] { return !read_file(dir / "monitor.out").empty(); }, 30s))
      << read_file(dir / "monitor.err");

  ASSERT_EQ(::kill(app->pid(), sig), 0);
  auto status = app->wait(60s);
  ASSERT_TRUE(status.has_value()) << "still running after the signal";
  EXPECT_EQ(*status, 0) << app_err();

  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_NE(st.st_ino, *written) << "not written at the exit";
  const auto saved = nlohmann::json::parse(read_file(file), nullptr, false);
  ASSERT_TRUE(saved.is_object()) << read_file(file);
  EXPECT_FALSE(saved.contains("hand"));
  EXPECT_TRUE(saved.contains("window_size")) << saved.dump();

  EXPECT_TRUE(eventually(
      [&] {
        const std::string seen = read_file(dir / "monitor.out");
        return seen.find("member=ReleaseName") != std::string::npos &&
               seen.find(std::string("\"") + k_bus_name + "\"") != std::string::npos;
      },
      10s))
      << read_file(dir / "monitor.out");
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalExit, testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// The page asks for a download whose body stalls halfway; the main window is
// closed while the program holds the file open. Nothing of it stays.
TEST_F(Exit, ClosingTheMainWindowMidDownloadLeavesNoTemporary) {
  const fs::path folder = dir / "saved";
  fs::create_directories(folder);
  std::ofstream(pages() / "big.bin") << std::string(1 << 20, 'b');
  std::ofstream(pages() / "index.html")
      << R"(<!doctype html><script>
window.__velloran.invoke('download_file', {
  url: location.origin + '/big.bin?stall=120000', savePath: ')"
      << (folder / "big.bin").string() << R"(', fileId: 'big' }).catch(function () {});
</script>)";
  auto app = start_app({{"SSL_CERT_FILE", (dir / "cert.pem").string()}});
  auto w = main_window(*app);
  ASSERT_TRUE(w) << app_err();

  // The download's file is open once one of the program's descriptors leads
  // into the folder (an unnamed file shows there too).
  const fs::path fds = fs::path("/proc") / std::to_string(app->pid()) / "fd";
  ASSERT_TRUE(eventually(
      [&] {
        std::error_code ec;
        for (const auto& fd : fs::directory_iterator(fds, ec)) {
          const auto target = fs::read_symlink(fd.path(), ec).string();
          if (!ec && target.starts_with(folder.string() + "/")) return true;
        }
        return false;
      },
      60s))
      << app_err();
  close_and_expect_status_0(*app, *w);
  EXPECT_TRUE(fs::is_empty(folder)) << fs::directory_iterator(folder)->path();
}

}  // namespace
