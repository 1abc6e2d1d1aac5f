// `cmake --install` into a temporary prefix: the program, its desktop entry
// named for the identifier, and the window icon under that name; and the
// installed program's Wayland window names the entry as its application id,
// which is how a compositor finds the entry's icon and name.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "context/app_settings.hpp"
#include "context/window_icon.hpp"
#include "support/child.hpp"
#include "support/files.hpp"
#include "support/poll.hpp"
#include "support/temp_home.hpp"
// After the test framework: Xlib's macros would clash with its names.
#include "window/desktop.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::Child;
using testing_support::read_file;

const std::string k_identifier(velloran::k_identifier);

class Install : public testing::Test {
 protected:
  void SetUp() override {
    const std::string cmd = std::string("'") + VELLORAN_CMAKE + "' --install '" +
                            VELLORAN_BUILD_DIR + "' --prefix '" + prefix().string() + "' >'" +
                            (m_dir.path() / "install.log").string() + "' 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << read_file(m_dir.path() / "install.log");
  }
  fs::path prefix() const { return m_dir.path() / "prefix"; }

  testing_support::TempDir m_dir;
};

TEST_F(Install, TheProgramItsDesktopEntryAndItsIcon) {
  const fs::path program = prefix() / "bin/velloran";
  ASSERT_TRUE(fs::is_regular_file(program));
  EXPECT_NE(fs::status(program).permissions() & fs::perms::owner_exec, fs::perms::none);

  EXPECT_EQ(read_file(prefix() / "share/applications" / (k_identifier + ".desktop")),
            "[Desktop Entry]\nType=Application\nName=" + std::string(velloran::k_product_name) +
                "\nExec=velloran\nIcon=" + k_identifier + "\n");

  // The icon the entry names is the window icon, pixel for pixel.
  const fs::path icon = prefix() / "share/icons/hicolor/32x32/apps" / (k_identifier + ".png");
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(icon.c_str(), &error);
  ASSERT_NE(pixbuf, nullptr) << (error ? error->message : "no file");
  const velloran::Image expected = velloran::default_window_icon();
  ASSERT_EQ(gdk_pixbuf_get_width(pixbuf), static_cast<int>(expected.width));
  ASSERT_EQ(gdk_pixbuf_get_height(pixbuf), static_cast<int>(expected.height));
  ASSERT_TRUE(gdk_pixbuf_get_has_alpha(pixbuf));
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  std::vector<std::uint8_t> got;
  for (std::uint32_t y = 0; y < expected.height; ++y)
    got.insert(got.end(), pixels + y * stride, pixels + y * stride + 4 * expected.width);
  const auto want = expected.bytes();
  EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin(), want.end()));
  g_object_unref(pixbuf);
}

TEST_F(Install, AWaylandWindowOfTheProgramNamesItsEntry) {
  if (!std::getenv("XDG_RUNTIME_DIR")) GTEST_SKIP() << "runs within the test session";
  desktop_testing::OwnDesktop desktop(desktop_testing::Backend::Wayland, {});
  ASSERT_TRUE(desktop.ok()) << desktop.logs();
  const fs::path home = m_dir.path() / "home";
  fs::create_directories(home);
  Child bus({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, {},
            m_dir.path() / "bus.out", m_dir.path() / "bus.err");
  ASSERT_TRUE(testing_support::eventually(
      [&] { return read_file(m_dir.path() / "bus.out").find('\n') != std::string::npos; }, 60s));
  std::string address = read_file(m_dir.path() / "bus.out");
  address.erase(address.find('\n'));

  std::map<std::string, std::string> env = desktop.env();
  env["HOME"] = home.string();
  env["DBUS_SESSION_BUS_ADDRESS"] = address;
  // The client's side of the protocol, request by request.
  env["WAYLAND_DEBUG"] = "client";
  Child app({(prefix() / "bin/velloran").string()}, env, m_dir.path() / "app.out",
            m_dir.path() / "app.err", {"XDG_DATA_HOME"});
  const std::string id_request = "set_app_id(\"" + k_identifier + "\")";
  const std::string title_request = "set_title(\"" + std::string(velloran::k_product_name) + "\")";
  EXPECT_TRUE(testing_support::eventually(
      [&] {
        const std::string log = read_file(m_dir.path() / "app.err");
        return log.find(id_request) != std::string::npos &&
               log.find(title_request) != std::string::npos;
      },
      60s))
      << "no " << id_request << " and " << title_request;
  ::kill(app.pid(), SIGTERM);
  app.wait(60s);
}

}  // namespace
