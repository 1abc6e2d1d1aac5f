#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "command/arguments.hpp"
#include "command/cmds/commands.hpp"
#include "command/process.hpp"
#include "command/text.hpp"
#include "shell/text.hpp"

namespace velloran {

namespace {

// The whole file, when it can be read and is valid UTF-8.
std::optional<std::string> read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  if (!shell::is_utf8(bytes)) return std::nullopt;
  return bytes;
}

// ASCII folding is enough: no other character lowers to a letter of
// "microsoft".
std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

bool mentions_microsoft(const std::string& s) {
  return lower(s).find("microsoft") != std::string::npos;
}

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    const auto part = path.substr(i, j - i);
    if (!part.empty() && part != ".") out.push_back(part);
    i = j + 1;
  }
  return out;
}

std::optional<std::string> current_dir() {
  std::string buf(256, '\0');
  for (;;) {
    if (::getcwd(buf.data(), buf.size())) {
      buf.resize(buf.find('\0'));
      return buf;
    }
    if (errno != ERANGE) return std::nullopt;
    buf.resize(buf.size() * 2);
  }
}

// A text starting with '-' would be read as an option by the opener; as a
// relative path, "./" in front names the same thing.
std::string as_operand(std::string text) {
  if (!text.empty() && text[0] == '-') text.insert(0, "./");
  return text;
}

struct Launcher {
  std::string program;
  std::vector<std::string> args;
};

std::string display_command_line(const Launcher& l) {
  std::string out = quote_for_display(l.program);
  for (const auto& a : l.args) {
    out += ' ';
    out += quote_for_display(a);
  }
  return out;
}

}  // namespace

bool DesktopProbe::wsl() {
  std::call_once(m_wsl_once, [this] {
    if (auto release = read_text(m_root / "proc/sys/kernel/osrelease")) {
      // Drop the line end.
      if (!release->empty())
        release->resize(shell::cut_before_character(*release, release->size() - 1));
      if (mentions_microsoft(*release)) {
        m_wsl = !container();
        return;
      }
    }
    if (auto version = read_text(m_root / "proc/version");
        version && mentions_microsoft(*version)) {
      m_wsl = !container();
      return;
    }
    m_wsl = false;
  });
  return m_wsl;
}

bool DesktopProbe::container() {
  std::call_once(m_container_once, [this] {
    struct stat st;
    if (::stat((m_root / ".dockerenv").c_str(), &st) == 0) {
      m_container = true;
      return;
    }
    auto cgroup = read_text(m_root / "proc/self/cgroup");
    m_container = cgroup && cgroup->find("docker") != std::string::npos;
  });
  return m_container;
}

DesktopProbe& system_desktop_probe() {
  // Leaked on purpose: a worker may still use it during exit.
  static auto* probe = new DesktopProbe("/");
  return *probe;
}

std::string relative_to(std::string_view text, std::string_view cwd) {
  const auto target = components(text);
  const auto base = components(cwd);
  std::size_t shared = 0;
  while (shared < target.size() && shared < base.size() && target[shared] == base[shared]) {
    ++shared;
  }
  std::string out;
  auto add = [&out](std::string_view part) {
    if (!out.empty()) out += '/';
    out.append(part);
  };
  for (std::size_t i = shared; i < base.size(); ++i) add("..");
  for (std::size_t i = shared; i < target.size(); ++i) add(target[i]);
  // The directory itself: an empty argument would name nothing.
  if (out.empty()) out.push_back('.');
  return out;
}

std::string quote_for_display(std::string_view raw) {
  return shell::debug_quoted(text_from_bytes_lossy(raw), shell::Apostrophe::escape);
}

shell::Result<void> open_with_default_handler(const std::string& text, DesktopProbe& probe) {
  if (text.find('\0') != std::string::npos) {
    return shell::make_error(std::string(k_nul_in_argument));
  }
  std::vector<Launcher> launchers;
  if (probe.wsl()) {
    std::string form = text;
    if (!text.empty() && text[0] == '/') {
      if (auto cwd = current_dir()) form = relative_to(text, *cwd);
    }
    launchers.push_back({"wslview", {as_operand(std::move(form))}});
  }
  const std::string operand = as_operand(text);
  launchers.push_back({"xdg-open", {operand}});
  launchers.push_back({"gio", {"open", operand}});
  launchers.push_back({"gnome-open", {operand}});
  launchers.push_back({"kde-open", {operand}});

  shell::Error last_start_error;
  for (const auto& l : launchers) {
    ChildSetup setup;
    setup.program = l.program;
    setup.args = l.args;
    setup.in = setup.out = setup.err = Stdio::Null;
    auto started = start_process(setup);
    if (!started) {
      last_start_error = std::move(started).take_error();
      continue;
    }
    // The first opener that starts decides; nothing after it is tried.
    auto status = wait_for_exit(started->pid);
    if (!status) return std::move(status).take_error();
    if (*status == 0) return shell::success();
    return shell::make_error("Launcher " + display_command_line(l) +
                             " failed with ExitStatus(unix_wait_status(" + std::to_string(*status) +
                             "))");
  }
  return last_start_error;
}

namespace cmds {

void open_url_task(shell::CommandCall call, DesktopProbe& probe) {
  auto url = take_command_argument(call, "open_url", "url");
  if (!url) {
    call.reply.reject(url.error().message);
    return;
  }
  auto opened = open_with_default_handler(*url, probe);
  if (opened) {
    call.reply.resolve(nullptr);
  } else {
    call.reply.reject(opened.error().message);
  }
}

void open_url_task(shell::CommandCall call) {
  open_url_task(std::move(call), system_desktop_probe());
}

}  // namespace cmds

}  // namespace velloran
