#pragma once
// The user's own entries that look like a program's temporaries, for tests
// of what cleaning up may remove: folders with content, files and links
// named as temporaries are often named, and as this program names its
// staging folders; and staging folders of this program's own, one whose
// writer lives on in another process and one whose writer was killed.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "support/child.hpp"
#include "support/files.hpp"
#include "support/poll.hpp"

namespace testing_support {

// Every entry under `root` (not following links): its path relative to
// `root`, and "dir", "file:" and the bytes, or "link:" and the target.
inline std::map<std::string, std::string> tree_of(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    const std::string rel = fs::relative(p, root).string();
    if (fs::is_symlink(it->symlink_status())) {
      out[rel] = "link:" + fs::read_symlink(p).string();
    } else if (fs::is_directory(it->symlink_status())) {
      out[rel] = "dir";
    } else {
      out[rel] = "file:" + read_file(p);
    }
  }
  return out;
}

class LookAlikes {
 public:
  // Makes them in `dir`; `holder` is the staging_holder helper.
  LookAlikes(const std::filesystem::path& dir, const std::filesystem::path& holder) : m_dir(dir) {
    namespace fs = std::filesystem;
    fs::create_directories(dir);
    // A process that has ended: its id names no process (until reused).
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    const std::string dead = std::to_string(gone);
    const std::string ours = ".velloran-staging-";
    const std::string id = "0123456789abcdef0123456789abcdef";

    write_file(dir / ".backup.2023.12.tmp/2023/return.pdf", "%PDF tax return");
    write_file(dir / ".photos.123456789.2024.tmp/album/p1.jpg", "\xFF\xD8 holiday");
    write_file(dir / ".notes.77777777.ab.tmp", "notes");
    write_file(dir / "thesis-final.tex", "\\documentclass{thesis}");
    fs::create_symlink("thesis-final.tex", dir / ".thesis.123456789.cafe.tmp");
    write_file(dir / (".movie.mkv." + dead + ".00ff00ff00ff00ff.tmp/movie.mkv"), "half a movie");
    write_file(dir / (".report.pdf." + dead + ".0a.tmp"), "report draft");
    // Named as this program names its staging folders, yet not made by it.
    write_file(dir / (ours + id), "a file of that name");
    write_file(dir / (ours + "fedcba9876543210fedcba9876543210/letters/mum.txt"), "dear mum");
    write_file(dir / (ours + "00000000000000000000000000000000/.owner"), "mine, not yours\n");
    write_file(dir / (ours + "11111111111111111111111111111111/.owner"), "");
    write_file(dir / (ours + "22222222222222222222222222222222/keep.txt"), "kept");
    fs::create_symlink("thesis-final.tex",
                       dir / (ours + "22222222222222222222222222222222/.owner"));
    write_file(dir / (ours + "ABCDEF0123456789ABCDEF0123456789/x"), "upper case");
    write_file(dir / (ours + "0123456789abcdef/x"), "short");
    // A link named as a staging folder, to a stale staging folder elsewhere:
    // neither the link nor what it points at is this folder's to clean.
    const fs::path elsewhere = dir.parent_path() / (dir.filename().string() + "-elsewhere");
    fs::create_directories(elsewhere);
    const auto stale_elsewhere = staging(elsewhere, holder, "killed");
    fs::create_symlink(stale_elsewhere, dir / (ours + "33333333333333333333333333333333"));

    m_before = tree_of(dir);
    m_elsewhere = elsewhere;
    m_elsewhere_before = tree_of(elsewhere);

    // The program's own: a live writer's, and a killed writer's.
    m_live = staging(dir, holder, "live");
    m_killed = staging(dir, holder, "killed");
    m_live_before = tree_of(m_live);
  }

  // A staging folder of the helper's in `dir`, its writer `how` ("live"
  // keeps running until this object goes), run through `via` (a command and
  // its options) when given.
  std::filesystem::path staging(const std::filesystem::path& dir,
                                const std::filesystem::path& holder, const std::string& how,
                                std::vector<std::string> via = {}) {
    using namespace std::chrono_literals;
    const std::string n = std::to_string(m_holders.size());
    const auto out = dir.parent_path() / (dir.filename().string() + "-holder" + n + ".out");
    via.insert(via.end(), {holder.string(), dir.string(), how});
    m_holders.push_back(std::make_unique<Child>(via, std::map<std::string, std::string>{}, out,
                                                out.string() + ".err"));
    std::string printed;
    eventually(
        [&] {
          printed = read_file(out);
          return printed.find('\n') != std::string::npos;
        },
        60s);
    if (how == "killed") m_holders.back()->wait(60s);
    return printed.substr(0, printed.find('\n'));
  }

  // How the user's entries differ from how they were made: empty while each
  // is there byte for byte.
  std::string changes() const {
    std::string out;
    const auto now = tree_of(m_dir);
    for (const auto& [path, what] : m_before) {
      const auto it = now.find(path);
      if (it == now.end()) {
        out += "gone: " + path + "\n";
      } else if (it->second != what) {
        out += "changed: " + path + "\n";
      }
    }
    if (tree_of(m_elsewhere) != m_elsewhere_before) out += "changed: the folder elsewhere\n";
    return out;
  }
  bool live_kept() const { return tree_of(m_live) == m_live_before && !m_live_before.empty(); }
  bool killed_removed() const { return !std::filesystem::exists(m_killed); }
  const std::filesystem::path& live() const { return m_live; }
  const std::filesystem::path& killed() const { return m_killed; }

 private:
  std::filesystem::path m_dir, m_elsewhere, m_live, m_killed;
  std::map<std::string, std::string> m_before, m_elsewhere_before, m_live_before;
  std::vector<std::unique_ptr<Child>> m_holders;
};

}  // namespace testing_support
