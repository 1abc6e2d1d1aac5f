// The program end to end at its end: an exit in the middle of a download
// leaves nothing of it behind.

#include "app_run.hpp"

namespace {

using namespace app_run;

class Exit : public AppRun {};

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
