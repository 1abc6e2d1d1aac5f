// The program end to end: files that pages download through the web engine
// itself (an attachment response), here from a frame of another site.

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

}  // namespace
