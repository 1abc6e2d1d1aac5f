// The program end to end: files that pages download through the web engine
// itself (an attachment response), here from a frame of another site.

#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include "app_run.hpp"

namespace {

using namespace app_run;

class EngineDownload : public AppRun {
 protected:
  fs::path config() const { return home / ".config"; }
  fs::path downloads() const { return home / "Downloads"; }

  // The site's page holds a frame of another origin whose page is a
  // download of report.txt; 3 s later the site page asks for /after.
  void write_site(int other_port) {
    std::ofstream(pages() / "report.txt") << "fresh report\n";
    std::ofstream(pages() / "index.html")
        << "<!doctype html><iframe src=\"https://localhost:" << other_port
        << "/report.txt?attachment=report.txt\"></iframe><script>"
           "setTimeout(function () { fetch('/after'); }, 3000);</script>";
  }

  std::unique_ptr<Child> start() { return start_app({{"XDG_CONFIG_HOME", config().string()}}); }

  std::set<std::string> names_in(const fs::path& folder) const {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) out.insert(e.path().filename());
    return out;
  }

  void configure_downloads() {
    fs::create_directories(config());
    std::ofstream(config() / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n";
    fs::create_directories(downloads());
  }

  // How many lines of the program's log hold `text`.
  int logged(const std::string& text) const {
    std::istringstream lines(app_err());
    int n = 0;
    for (std::string l; std::getline(lines, l);) n += l.find(text) != std::string::npos;
    return n;
  }

  int staging_folders() const {
    int n = 0;
    for (const auto& name : names_in(downloads())) n += name.starts_with(".velloran-staging-");
    return n;
  }
};

TEST_F(EngineDownload, AnAttachmentFromAnotherSitesFrameTakesAFreeNameBesideTheExistingFile) {
  const int other_port = start_server();
  ASSERT_NE(other_port, 0);
  write_site(other_port);
  fs::create_directories(config());
  std::ofstream(config() / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n";
  fs::create_directories(downloads());
  const std::string precious = std::string("precious\0bytes\n", 15);
  std::ofstream(downloads() / "report.txt", std::ios::binary) << precious;

  auto app = start();
  auto w = main_window(*app);
  ASSERT_TRUE(w) << app_err();
  const std::set<std::string> expected = {"report.txt", "report (1).txt"};
  EXPECT_TRUE(eventually(
      [&] {
        return names_in(downloads()) == expected &&
               read_file(downloads() / "report (1).txt") == "fresh report\n";
      },
      60s))
      << "in the folder: " << testing::PrintToString(names_in(downloads())) << "\n"
      << app_err();
  EXPECT_EQ(read_file(downloads() / "report.txt"), precious);
  close_and_expect_status_0(*app, *w);
  EXPECT_EQ(names_in(downloads()), expected);
}

// The engine writes into a folder of the download's own until the file is
// complete; closing the main window meanwhile leaves nothing of it.
TEST_F(EngineDownload, ClosingTheMainWindowMidDownloadLeavesNothing) {
  std::ofstream(pages() / "big.bin") << std::string(1 << 20, 'b');
  std::ofstream(pages() / "index.html")
      << "<!doctype html><iframe src=\"/big.bin?attachment=big.bin&stall=120000\"></iframe>";
  fs::create_directories(config());
  std::ofstream(config() / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n";
  fs::create_directories(downloads());
  std::ofstream(downloads() / "big.bin") << "older";

  auto app = start();
  auto w = main_window(*app);
  ASSERT_TRUE(w) << app_err();
  ASSERT_TRUE(eventually([&] { return names_in(downloads()).size() == 2; }, 60s))
      << "the download never began\n"
      << app_err();
  close_and_expect_status_0(*app, *w);
  EXPECT_EQ(names_in(downloads()), std::set<std::string>{"big.bin"});
  EXPECT_EQ(read_file(downloads() / "big.bin"), "older");
}

// No download folder, or the home folder given as one (how the desktop's
// convention turns it off): the download is refused and no file of that name
// is written anywhere in the home folder.
class NoDownloadFolder : public EngineDownload, public testing::WithParamInterface<const char*> {};

TEST_P(NoDownloadFolder, NothingIsWritten) {
  const int other_port = start_server();
  ASSERT_NE(other_port, 0);
  write_site(other_port);
  fs::create_directories(config());
  if (*GetParam()) std::ofstream(config() / "user-dirs.dirs") << GetParam();

  auto app = start();
  auto w = main_window(*app);
  ASSERT_TRUE(w) << app_err();
  ASSERT_TRUE(requested([](const nlohmann::json& r) {
    return r["path"].get<std::string>().starts_with("/report.txt");
  })) << app_err();
  ASSERT_TRUE(requested([](const nlohmann::json& r) { return r["path"] == "/after"; }))
      << app_err();
  close_and_expect_status_0(*app, *w);

  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(home)) {
    const std::string name = e.path().filename();
    if (name.find("report") != std::string::npos) found.push_back(e.path());
  }
  EXPECT_TRUE(found.empty()) << testing::PrintToString(found);
}

INSTANTIATE_TEST_SUITE_P(Desktops, NoDownloadFolder,
                         testing::Values("", "XDG_DOWNLOAD_DIR=\"$HOME/\"\n"),
                         [](const auto& info) {
                           return std::string(*info.param ? "HomeFolder" : "NoEntry");
                         });

// A download the server cuts off halfway ends without a file: the download
// folder holds what it held, and the log says why.
TEST_F(EngineDownload, ADownloadCutOffMidwayLeavesNoFile) {
  std::ofstream(pages() / "big.bin") << std::string(1 << 20, 'b');
  std::ofstream(pages() / "index.html")
      << "<!doctype html><iframe src=\"/big.bin?attachment=big.bin&cut=1\"></iframe>";
  configure_downloads();
  std::ofstream(downloads() / "older.txt") << "older";

  auto app = start();
  auto w = main_window(*app);
  ASSERT_TRUE(w) << app_err();
  const std::string failed = "engine download: https://127.0.0.1:" + std::to_string(port) +
                             "/big.bin?attachment=big.bin&cut=1: ";
  ASSERT_TRUE(eventually([&] { return logged(failed) == 1; }, 60s))
      << app_err() << testing::PrintToString(names_in(downloads()));
  EXPECT_EQ(names_in(downloads()), std::set<std::string>{"older.txt"});
  close_and_expect_status_0(*app, *w);
  EXPECT_EQ(names_in(downloads()), std::set<std::string>{"older.txt"});
  EXPECT_EQ(read_file(downloads() / "older.txt"), "older");
}

// A page starts a dozen downloads at once, half from another origin's
// frames: four run, the rest are refused, each with a log line, and only the
// four land.
TEST_F(EngineDownload, ABurstOfDownloadsIsBounded) {
  const int burst = 12;
  const int at_once = 4;
  const int other_port = start_server();
  ASSERT_NE(other_port, 0);
  std::ofstream(pages() / "big.bin") << std::string(1 << 20, 'b');
  std::ostringstream page;
  page << "<!doctype html>";
  for (int i = 0; i < burst; ++i) {
    const int at = i % 2 ? other_port : port;
    page << "<iframe src=\"https://127.0.0.1:" << at << "/big.bin?attachment=burst-" << i
         << ".bin&hold=release\"></iframe>";
  }
  std::ofstream(pages() / "index.html") << page.str();
  configure_downloads();

  auto app = start();
  auto w = main_window(*app);
  ASSERT_TRUE(w) << app_err();
  const std::string refused = "refused: 4 downloads already under way";
  ASSERT_TRUE(eventually(
      [&] { return logged(refused) == burst - at_once && staging_folders() == at_once; }, 120s))
      << app_err();
  std::ofstream(pages() / "release") << "go";
  auto landed = [&] {
    int n = 0;
    for (const auto& name : names_in(downloads())) n += name.starts_with("burst-");
    return n;
  };
  ASSERT_TRUE(eventually([&] { return landed() == at_once && staging_folders() == 0; }, 60s))
      << app_err();
  for (const auto& name : names_in(downloads())) {
    EXPECT_EQ(fs::file_size(downloads() / name), 1u << 20) << name;
  }
  EXPECT_EQ(names_in(downloads()).size(), static_cast<std::size_t>(at_once));
  EXPECT_EQ(logged("engine download"), burst - at_once) << app_err();
  close_and_expect_status_0(*app, *w);
}

// The download folder is a small file system of its own. A small download
// lands; an endless one is stopped once the free space falls under the
// floor, a twentieth of the file system, and leaves nothing. The server
// sends only a little past the floor, so the file system never fills up
// whatever the program's pace.
TEST_F(EngineDownload, ADownloadStopsAtTheFreeSpaceFloorAndLeavesNothing) {
  if (::unshare(CLONE_NEWNS) != 0 ||
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    GTEST_SKIP() << "no right to mount a file system";
  configure_downloads();
  ASSERT_EQ(::mount("tmpfs", downloads().c_str(), "tmpfs", 0, "size=16m,mode=0700"), 0)
      << std::strerror(errno);
  std::ofstream(pages() / "small.bin") << std::string(1 << 20, 's');
  std::ofstream(pages() / "index.html") << R"(<!doctype html>
<iframe src="/small.bin?attachment=small.bin"></iframe><script>
(async function () {
  let chunks;
  while (!(chunks = await fetch('/chunks.txt')).ok) await new Promise(function (r) { setTimeout(r, 100); });
  const frame = document.createElement('iframe');
  frame.src = '/stream?every=0&hold=never&chunks=' + (await chunks.text()) + '&attachment=endless.bin';
  document.body.appendChild(frame);
})();
</script>)";

  auto app = start();
  auto w = main_window(*app);
  ASSERT_TRUE(w) << app_err();
  ASSERT_TRUE(
      eventually([&] { return names_in(downloads()) == std::set<std::string>{"small.bin"}; }, 60s))
      << app_err();
  struct statvfs before {};
  ASSERT_EQ(::statvfs(downloads().c_str(), &before), 0);
  const std::uint64_t size = std::uint64_t{before.f_blocks} * before.f_frsize;
  const std::uint64_t free = std::uint64_t{before.f_bavail} * before.f_frsize;
  const std::uint64_t floor = size / 20;
  const std::uint64_t chunk = 65536;
  ASSERT_GT(free, floor + 4 * chunk);
  // Three chunks past the floor, which leaves the file system room to spare.
  std::ofstream(pages() / "chunks.txt") << (free - floor) / chunk + 3;

  const std::string stopped =
      "endless.bin: stopped: the download folder's file system has less "
      "than " +
      std::to_string(floor) + " bytes free";
  ASSERT_TRUE(eventually([&] { return logged(stopped) == 1; }, 120s)) << app_err();
  EXPECT_EQ(names_in(downloads()), std::set<std::string>{"small.bin"});
  EXPECT_EQ(read_file(downloads() / "small.bin"), std::string(1 << 20, 's'));
  close_and_expect_status_0(*app, *w);
  EXPECT_EQ(names_in(downloads()), std::set<std::string>{"small.bin"});
  ::umount2(downloads().c_str(), MNT_DETACH);
}

}  // namespace
