#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "command/text.hpp"
#include "process/burst.hpp"
#include "recorders.hpp"
#include "shell/task_runtime.hpp"
#include "support/files.hpp"
#include "support/lookalikes.hpp"
#include "support/poll.hpp"
#include "support/temp_home.hpp"
#include "test_server.hpp"

namespace fs = std::filesystem;
using dltest::Connection;
using dltest::Request;
using dltest::response;
using dltest::run_download;
using dltest::TestServer;
using testing_support::read_file;
using testing_support::write_file;

namespace {

std::set<std::string> entries(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return s;
}

std::string progress(const std::string& id, std::uint64_t downloaded, std::uint64_t total) {
  return "{\"fileId\":\"" + id + "\",\"downloaded\":" + std::to_string(downloaded) +
         ",\"total\":" + std::to_string(total) + "}";
}

std::string chunked(const std::vector<std::string>& blocks, std::string_view trailer = "") {
  std::string out;
  char size[32];
  for (const auto& p : blocks) {
    std::snprintf(size, sizeof size, "%zx\r\n", p.size());
    out += size + p + "\r\n";
  }
  return out + "0\r\n" + std::string(trailer) + "\r\n";
}

void pause_ms(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Checks the event stream of a successful download of `body` into `file`.
void expect_streamed(const dltest::Outcome& out, const std::string& id, const std::string& body,
                     std::uint64_t total, const fs::path& file) {
  ASSERT_TRUE(out.answered);
  EXPECT_TRUE(out.ok) << out.error;
  EXPECT_EQ(out.json, "null");
  EXPECT_EQ(out.answers, 1);
  EXPECT_EQ(read_file(file), body);
  EXPECT_EQ(out.events_at_answer, out.payloads.size()) << "every event comes before the answer";
  std::uint64_t last = 0;
  for (std::size_t i = 0; i < out.payloads.size(); ++i) {
    EXPECT_EQ(out.names[i], "download_progress");
    auto p = nlohmann::json::parse(out.payloads[i]);
    const auto downloaded = p["downloaded"].get<std::uint64_t>();
    EXPECT_GT(downloaded, last);
    EXPECT_EQ(out.payloads[i], progress(id, downloaded, total));
    last = downloaded;
  }
  EXPECT_EQ(last, body.size());
}

class DownloadFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dltest::clear_transfer_env();
    m_config = fs::path(std::getenv("XDG_CONFIG_HOME"));
    fs::create_directories(m_config);
    fs::remove(m_config / "user-dirs.dirs");
  }
  void TearDown() override { fs::remove(m_config / "user-dirs.dirs"); }

  // Points XDG_DOWNLOAD_DIR at a fresh folder and returns it.
  fs::path configure_download_dir() {
    fs::path dir = m_dir.path() / "Downloads";
    fs::create_directories(dir);
    write_file(m_config / "user-dirs.dirs",
               "# written by the test\nXDG_DOWNLOAD_DIR=\"" + dir.string() + "\"\n");
    return dir;
  }

  testing_support::TempDir m_dir;
  fs::path m_config;
};

TEST_F(DownloadFile, DeclaredLengthIsTheTotalOfEveryEvent) {
  const std::string body = pattern(300000);
  auto timeline = std::make_shared<dltest::Timeline>();
  TestServer server([&](const Request&, Connection& c) {
    c.send("HTTP/1.1 200 OK\r\nContent-Length: 300000\r\n\r\n");
    // Each piece goes once the count before it has been reported: a stalled
    // body still has its count sent, within the least time between events.
    for (std::size_t at = 0; at < body.size(); at += 100000) {
      if (at > 0 && !dltest::wait_for_downloaded(*timeline, at)) return;
      c.send(std::string_view(body).substr(at, 100000));
    }
  });
  const fs::path file = m_dir.path() / "out.bin";
  dltest::CallOptions options;
  options.timeline = timeline;
  auto out = run_download(server.url("/data.bin"), file.string(), "f1", options);
  expect_streamed(out, "f1", body, body.size(), file);
  EXPECT_GE(out.payloads.size(), 3u);
}

TEST_F(DownloadFile, AFastBodyIsReportedByItsFirstAndLastCounts) {
  // Chunks that come within the least time between two events share one:
  // with that time longer than the download, the first chunk's count and
  // the final one are all that is sent, however many chunks there are.
  const std::string body = pattern(std::size_t{8} << 20);
  std::vector<std::string> blocks;
  for (std::size_t at = 0; at < body.size(); at += 65536) blocks.push_back(body.substr(at, 65536));
  for (const bool declared : {true, false}) {
    SCOPED_TRACE(declared ? "declared length" : "chunked");
    TestServer server([&](const Request&, Connection& c) {
      if (declared) {
        c.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n");
        for (const auto& b : blocks) c.send(b);
      } else {
        c.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked(blocks));
      }
    });
    const fs::path file = m_dir.path() / "fast.bin";
    dltest::CallOptions options;
    options.progress_interval = std::chrono::hours(1);
    auto out = run_download(server.url("/fast"), file.string(), "fast", options);
    expect_streamed(out, "fast", body, declared ? body.size() : 0, file);
    ASSERT_EQ(out.payloads.size(), 2u);
    EXPECT_LT(nlohmann::json::parse(out.payloads[0])["downloaded"].get<std::uint64_t>(),
              body.size());
  }
}

TEST_F(DownloadFile, ACutBodyStillReportsWhatArrivedBeforeTheAnswer) {
  auto timeline = std::make_shared<dltest::Timeline>();
  TestServer server([&](const Request&, Connection& c) {
    c.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nfirst");
    if (!dltest::wait_for_downloaded(*timeline, 5)) return;
    c.send("then more");
    c.close();
  });
  dltest::CallOptions options;
  options.timeline = timeline;
  options.progress_interval = std::chrono::hours(1);
  auto out = run_download(server.url("/cut"), (m_dir.path() / "cut.bin").string(), "c", options);
  EXPECT_EQ(out.error, "error decoding response body");
  EXPECT_EQ(out.payloads,
            (std::vector<std::string>{progress("c", 5, 1000), progress("c", 14, 1000)}));
  EXPECT_EQ(out.events_at_answer, 2u);
}

TEST_F(DownloadFile, ChunkedBodyReportsTotalZero) {
  const std::vector<std::string> blocks{"abc", pattern(70000), "tail"};
  TestServer server([&](const Request&, Connection& c) {
    c.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 99\r\n\r\n");
    c.send(chunked(blocks, "X-Checksum: 1\r\n"));
  });
  const fs::path file = m_dir.path() / "chunked.bin";
  auto out = run_download(server.url("/c"), file.string(), "c");
  expect_streamed(out, "c", blocks[0] + blocks[1] + blocks[2], 0, file);
}

TEST_F(DownloadFile, BodyEndingWithTheConnectionSucceeds) {
  TestServer server([](const Request&, Connection& c) {
    c.send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nuntil the end");
    c.close();
  });
  const fs::path file = m_dir.path() / "close.txt";
  auto out = run_download(server.url("/"), file.string(), "x");
  expect_streamed(out, "x", "until the end", 0, file);
}

TEST_F(DownloadFile, EmptyBodyCreatesAnEmptyFileWithoutEvents) {
  TestServer server([](const Request&, Connection& c) { c.send(response(200, "OK", "")); });
  const fs::path file = m_dir.path() / "empty.txt";
  write_file(file, "old content");
  auto out = run_download(server.url("/empty"), file.string());
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_TRUE(out.payloads.empty());
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(fs::file_size(file), 0u);
}

struct CutCase {
  const char* label;
  std::string head_and_part;
};

void PrintTo(const CutCase& c, std::ostream* os) {
  *os << c.label;
}

class CutBody : public DownloadFile, public ::testing::WithParamInterface<CutCase> {};

TEST_P(CutBody, FailsAndKeepsTheOldFile) {
  TestServer server([](const Request&, Connection& c) {
    c.send(GetParam().head_and_part);
    pause_ms(50);
    c.close();
  });
  const fs::path file = m_dir.path() / "keep.txt";
  write_file(file, "precious");
  auto out = run_download(server.url("/cut"), file.string());
  ASSERT_TRUE(out.answered);
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.error, "error decoding response body");
  EXPECT_EQ(out.answers, 1);
  EXPECT_EQ(read_file(file), "precious");
  EXPECT_EQ(entries(m_dir.path()), std::set<std::string>{"keep.txt"}) << "no staging file left";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CutBody,
    ::testing::Values(
        CutCase{"declared_length", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nonly this"},
        CutCase{"inside_a_chunk",
                "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n10\r\nshort"},
        CutCase{"before_last_chunk",
                "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n"}),
    [](const auto& info) { return std::string(info.param.label); });

// Runs one download in the probe, which kills itself at `point` ("written":
// the whole body is in the file, not yet synced or named; "named": the file
// has a temporary name, not yet the target's); its wait status.
int killed_download(const std::string& url, const fs::path& target, const char* point) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl(VELLORAN_DOWNLOAD_PROBE, "download_probe", url.c_str(), target.c_str(), point,
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

// A killed download leaves the old file, or none, and nothing beside it: its
// file has no name until complete. Only a kill in the moment between its
// name in a staging folder and the rename leaves that folder, which the next
// download into the folder removes.
TEST_F(DownloadFile, AKilledDownloadLeavesNothingBesideItsTarget) {
  const std::string body = pattern(100000);
  TestServer server([&](const Request&, Connection& c) { c.send(response(200, "OK", body)); });
  const fs::path fresh = m_dir.path() / "fresh" / "new.bin";
  fs::create_directories(fresh.parent_path());
  int status = killed_download(server.url("/new.bin"), fresh, "written");
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  EXPECT_TRUE(entries(fresh.parent_path()).empty());

  const fs::path old = m_dir.path() / "old" / "kept.bin";
  write_file(old, "previous");
  for (const char* point : {"written", "named"}) {
    SCOPED_TRACE(point);
    status = killed_download(server.url("/kept.bin"), old, point);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    EXPECT_EQ(read_file(old), "previous");
    if (std::string(point) == "written") {
      EXPECT_EQ(entries(old.parent_path()), std::set<std::string>{"kept.bin"});
    }
  }
  auto out = run_download(server.url("/kept.bin"), old.string());
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_EQ(read_file(old), body);
  EXPECT_EQ(entries(old.parent_path()), std::set<std::string>{"kept.bin"});
}

// A download clears its folder of a killed download's staging and of nothing
// else: the user's entries that look like temporaries stay byte for byte,
// and so does the staging of a download under way in another process.
TEST_F(DownloadFile, LeavesTheUsersLookAlikesAndRemovesOnlyAKilledDownloadsStaging) {
  TestServer server([](const Request&, Connection& c) { c.send(response(200, "OK", "fresh")); });
  const fs::path dir = configure_download_dir();
  testing_support::LookAlikes look_alikes(dir, VELLORAN_STAGING_HOLDER);
  auto out = run_download(server.url("/file.bin"), "");
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_EQ(read_file(dir / "file.bin"), "fresh");
  EXPECT_EQ(look_alikes.changes(), "");
  EXPECT_TRUE(look_alikes.live_kept());
  EXPECT_TRUE(look_alikes.killed_removed());
}

// /hop/N answers with a redirect to /hop/N-1; /hop/0 with the body.
TestServer::Handler hops() {
  return [](const Request& r, Connection& c) {
    const std::string target = r.target();
    const int n = std::stoi(target.substr(5));
    if (n == 0) {
      c.send(response(200, "OK", "arrived"));
    } else {
      c.send(response(302, "Found", "", "Location: /hop/" + std::to_string(n - 1) + "\r\n"));
    }
  };
}

TEST_F(DownloadFile, NineRedirectsAreFollowed) {
  TestServer server(hops());
  const fs::path file = m_dir.path() / "hops.txt";
  auto out = run_download(server.url("/hop/9"), file.string());
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_EQ(read_file(file), "arrived");
  EXPECT_EQ(server.requests().size(), 10u);
}

TEST_F(DownloadFile, TenthRedirectFails) {
  TestServer server(hops());
  const fs::path file = m_dir.path() / "hops.txt";
  write_file(file, "before");
  auto out = run_download(server.url("/hop/10"), file.string());
  EXPECT_EQ(out.error, "error following redirect for url (" + server.url("/hop/1") + ")");
  EXPECT_EQ(server.requests().size(), 10u);
  EXPECT_EQ(read_file(file), "before");
}

TEST_F(DownloadFile, RedirectsCarryRefererAndKeepAuthorizationOnlyOnTheSameOrigin) {
  TestServer other([](const Request&, Connection& c) { c.send(response(200, "OK", "other")); });
  TestServer server([&](const Request& r, Connection& c) {
    if (r.target() == "/start")
      c.send(response(301, "Moved", "", "Location: /same?x=1\r\n"));
    else
      c.send(response(307, "Temporary", "", "Location: " + other.url("/final") + "\r\n"));
  });
  const std::string with_credentials =
      "http://us%65r:p%40ss@127.0.0.1:" + std::to_string(server.port()) + "/start#part";
  auto out = run_download(with_credentials, (m_dir.path() / "r.txt").string());
  ASSERT_TRUE(out.ok) << out.error;
  const auto first = server.requests();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].request_line(), "GET /start HTTP/1.1");
  EXPECT_EQ(first[0].header("authorization"), "Basic dXNlcjpwQHNz");  // user:p@ss
  EXPECT_EQ(first[0].header("referer"), std::nullopt);
  EXPECT_EQ(first[1].header("authorization"), "Basic dXNlcjpwQHNz");
  EXPECT_EQ(first[1].header("referer"), server.url("/start"));
  const auto last = other.requests();
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0].header("authorization"), std::nullopt);
  EXPECT_EQ(last[0].header("referer"), server.url("/same?x=1"));
}

TEST_F(DownloadFile, RequestCarriesExactlyHostAndAccept) {
  TestServer server([](const Request&, Connection& c) { c.send(response(200, "OK", "x")); });
  auto out = run_download(server.url("/a/b?c=d#frag"), (m_dir.path() / "h").string());
  ASSERT_TRUE(out.ok) << out.error;
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].head,
            "GET /a/b?c=d HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                "\r\naccept: */*\r\n\r\n");
}

TEST_F(DownloadFile, CredentialsTravelAsBasicAuthorizationOnly) {
  TestServer server([](const Request&, Connection& c) { c.send(response(200, "OK", "x")); });
  const std::string port = std::to_string(server.port());
  auto out = run_download("http://Aladdin:open%20sesame@127.0.0.1:" + port + "/secret",
                          (m_dir.path() / "s").string());
  ASSERT_TRUE(out.ok) << out.error;
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].head,
            "GET /secret HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                "\r\naccept: */*\r\nauthorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n\r\n");
}

TEST_F(DownloadFile, BodyIsStoredAsSentWithoutDecompression) {
  const std::string gzip_like("\x1f\x8b\x08\x00garbage", 12);
  TestServer server([&](const Request&, Connection& c) {
    c.send(response(200, "OK", gzip_like, "Content-Encoding: gzip\r\n"));
  });
  const fs::path file = m_dir.path() / "raw.gz";
  auto out = run_download(server.url("/raw.gz"), file.string());
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_EQ(read_file(file), gzip_like);
}

struct StatusCase {
  int status;
  const char* reason;
  const char* kind;
  const char* canonical;
};

void PrintTo(const StatusCase& c, std::ostream* os) {
  *os << c.status;
}

class ErrorStatus : public DownloadFile, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(ErrorStatus, FailsNamingStatusAndUrlAndTouchesNoFile) {
  const auto& c = GetParam();
  TestServer server([&](const Request&, Connection& conn) {
    conn.send(response(c.status, c.reason, "<html>error page</html>"));
  });
  const fs::path file = m_dir.path() / "page.html";
  write_file(file, "kept");
  const std::string port = std::to_string(server.port());
  auto out = run_download("http://u:pw@127.0.0.1:" + port + "/missing", file.string());
  EXPECT_EQ(out.error, std::string("HTTP status ") + c.kind + " (" + std::to_string(c.status) +
                           " " + c.canonical + ") for url (http://127.0.0.1:" + port + "/missing)");
  EXPECT_EQ(read_file(file), "kept");
  EXPECT_EQ(entries(m_dir.path()), std::set<std::string>{"page.html"});
  EXPECT_TRUE(out.payloads.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ErrorStatus,
    ::testing::Values(StatusCase{400, "Bad", "client error", "Bad Request"},
                      StatusCase{404, "Nope", "client error", "Not Found"},
                      StatusCase{403, "Forbidden", "client error", "Forbidden"},
                      StatusCase{500, "Oops", "server error", "Internal Server Error"},
                      StatusCase{503, "Busy", "server error", "Service Unavailable"},
                      StatusCase{599, "Odd", "server error", "<unknown status code>"}));

struct EarlyFailure {
  const char* label;
  std::string url;       // "{port}" stands for a closed loopback port
  std::string expected;  // same placeholder
};

void PrintTo(const EarlyFailure& c, std::ostream* os) {
  *os << c.label;
}

class FailsBeforeResponse : public DownloadFile,
                            public ::testing::WithParamInterface<EarlyFailure> {};

TEST_P(FailsBeforeResponse, LeavesExistingFileAlone) {
  const std::string port = std::to_string(dltest::unused_port());
  auto fill = [&](std::string s) {
    if (auto at = s.find("{port}"); at != std::string::npos) s.replace(at, 6, port);
    return s;
  };
  const fs::path file = m_dir.path() / "existing.txt";
  write_file(file, "unchanged");
  auto out = run_download(fill(GetParam().url), file.string());
  EXPECT_EQ(out.error, fill(GetParam().expected));
  EXPECT_EQ(read_file(file), "unchanged");
  EXPECT_EQ(entries(m_dir.path()), std::set<std::string>{"existing.txt"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailsBeforeResponse,
    ::testing::Values(EarlyFailure{"not_a_url", "not a url", "builder error"},
                      EarlyFailure{"other_scheme", "ftp://127.0.0.1/f.txt",
                                   "builder error for url (ftp://127.0.0.1/f.txt)"},
                      EarlyFailure{"no_host", "mailto:someone@example.com",
                                   "builder error for url (mailto:someone@example.com)"},
                      EarlyFailure{"nothing_listening", "http://127.0.0.1:{port}/x",
                                   "error sending request for url (http://127.0.0.1:{port}/x)"},
                      EarlyFailure{"credentials_not_shown", "http://me:secret@127.0.0.1:{port}/x#f",
                                   "error sending request for url (http://127.0.0.1:{port}/x#f)"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(DownloadFile, RedirectToAnotherSchemeIsNotFollowed) {
  TestServer server([](const Request&, Connection& c) {
    c.send(response(302, "Found", "", "Location: file:///etc/passwd\r\n"));
  });
  const fs::path file = m_dir.path() / "f";
  auto out = run_download(server.url("/go"), file.string());
  EXPECT_EQ(out.error, "error following redirect for url (" + server.url("/go") + ")");
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(DownloadFile, MissingArgumentIsRejectedBeforeAnyRequest) {
  auto out = run_download(nlohmann::json{{"savePath", ""}, {"fileId", "x"}});
  ASSERT_TRUE(out.answered);
  EXPECT_EQ(out.error.rfind("invalid args `url` for command `download_file`: ", 0), 0u)
      << out.error;
  auto wrong_type = run_download(nlohmann::json{{"url", "http://127.0.0.1:1/"}, {"savePath", 5}});
  EXPECT_EQ(wrong_type.error.rfind("invalid args `savePath` for command `download_file`: ", 0), 0u)
      << wrong_type.error;
}

struct TargetFailure {
  const char* label;
  std::string save_path;  // relative to the test folder; "{nul}" becomes a NUL byte
  std::string expected;
};

void PrintTo(const TargetFailure& c, std::ostream* os) {
  *os << c.label;
}

class DownloadTarget : public DownloadFile, public ::testing::WithParamInterface<TargetFailure> {};

TEST_P(DownloadTarget, FailsAfterTheRequestAndCreatesNothing) {
  TestServer server([](const Request&, Connection& c) { c.send(response(200, "OK", "body")); });
  fs::create_directories(m_dir.path() / "sub");
  std::string path = (m_dir.path() / "").string() + GetParam().save_path;
  if (auto at = path.find("{nul}"); at != std::string::npos)
    path.replace(at, 5, std::string(1, '\0'));
  auto out = run_download(server.url("/x"), path);
  EXPECT_EQ(out.error, GetParam().expected);
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(entries(m_dir.path()), std::set<std::string>{"sub"});
  EXPECT_TRUE(fs::is_empty(m_dir.path() / "sub"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadTarget,
    ::testing::Values(
        TargetFailure{"missing_parent", "nowhere/file.txt", velloran::os_error_text(ENOENT)},
        TargetFailure{"directory", "sub", velloran::os_error_text(EISDIR)},
        TargetFailure{"trailing_slash", "sub/new/", velloran::os_error_text(EISDIR)},
        TargetFailure{"nul_byte", "a{nul}b", "file name contained an unexpected NUL byte"}),
    [](const auto& info) { return std::string(info.param.label); });

// Files of an unprivileged user, and downloads made as that user: as root
// (as in CI) the files go to "nobody" and the download runs in the probe
// under setpriv; otherwise the test's own user is already unprivileged.
class UserFiles {
 public:
  UserFiles() {
    std::string templ = (fs::temp_directory_path() / "velloran-user-XXXXXX").string();
    if (::mkdtemp(templ.data()) != nullptr) m_dir = templ;
    ::chmod(m_dir.c_str(), 0755);  // the user can reach it
  }
  ~UserFiles() {
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(m_dir, ec)) {
      if (e.is_directory()) ::chmod(e.path().c_str(), 0700);
    }
    fs::remove_all(m_dir, ec);
  }
  UserFiles(const UserFiles&) = delete;
  UserFiles& operator=(const UserFiles&) = delete;

  const fs::path& dir() const { return m_dir; }
  static bool as_root() { return ::geteuid() == 0; }

  // A folder or file of the user with `mode`.
  void folder(const fs::path& p, mode_t mode) const {
    fs::create_directories(p);
    own(p, mode);
  }
  void file(const fs::path& p, std::string_view text, mode_t mode) const {
    write_file(p, text);
    own(p, mode);
  }

  // "ok:<answer>" or "err:<text>" of one download as the user.
  std::string download(const std::string& url, const fs::path& save_path) const {
    std::vector<std::string> argv;
    if (as_root()) argv = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
    argv.insert(argv.end(), {VELLORAN_DOWNLOAD_PROBE, url, save_path.string()});
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return "pipe failed";
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
    ::close(out[1]);
    std::string text;
    char buf[512];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      return "probe ended with status " + std::to_string(status);
    }
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

 private:
  static void own(const fs::path& p, mode_t mode) {
    if (as_root()) {
      EXPECT_EQ(::chown(p.c_str(), 65534, 65534), 0) << p;
    }
    EXPECT_EQ(::chmod(p.c_str(), mode), 0) << p;
  }

  fs::path m_dir;
};

TEST_F(DownloadFile, ReadOnlyExistingFileIsNotReplaced) {
  UserFiles user;
  ASSERT_FALSE(user.dir().empty());
  TestServer server([](const Request&, Connection& c) { c.send(response(200, "OK", "new")); });
  const fs::path folder = user.dir() / "own";
  user.folder(folder, 0700);
  user.file(folder / "ro.txt", "old", 0400);
  EXPECT_EQ(user.download(server.url("/x"), folder / "ro.txt"),
            "err:" + velloran::os_error_text(EACCES));
  EXPECT_EQ(read_file(folder / "ro.txt"), "old");
  EXPECT_EQ(entries(folder), std::set<std::string>{"ro.txt"});
}

TEST_F(DownloadFile, WritableFileInReadOnlyFolderIsWrittenInPlace) {
  UserFiles user;
  ASSERT_FALSE(user.dir().empty());
  TestServer server([](const Request&, Connection& c) { c.send(response(200, "OK", "new")); });
  const fs::path folder = user.dir() / "locked";
  user.folder(folder, 0700);
  user.file(folder / "f.txt", "old", 0600);
  ::chmod(folder.c_str(), 0500);
  EXPECT_EQ(user.download(server.url("/x"), folder / "f.txt"), "ok:null");
  EXPECT_EQ(read_file(folder / "f.txt"), "new");
  EXPECT_EQ(entries(folder), std::set<std::string>{"f.txt"});
}

TEST_F(DownloadFile, ReplacingKeepsModeAndWritesThroughSymlinks) {
  TestServer server([](const Request&, Connection& c) { c.send(response(200, "OK", "fresh")); });
  const fs::path real = m_dir.path() / "real.sh";
  const fs::path link = m_dir.path() / "link.sh";
  write_file(real, "stale");
  ::chmod(real.c_str(), 04750);
  fs::create_symlink(real, link);
  auto out = run_download(server.url("/x"), link.string());
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_file(real), "fresh");
  struct stat st {};
  ::stat(real.c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0750u) << "permission bits kept, set-id bits not";
  EXPECT_EQ(entries(m_dir.path()), (std::set<std::string>{"real.sh", "link.sh"}));
}

TEST_F(DownloadFile, FailedEmissionEndsTheDownloadAndKeepsTheOldFile) {
  const std::string body = pattern(200000);
  TestServer server([&](const Request&, Connection& c) {
    c.send("HTTP/1.1 200 OK\r\nContent-Length: 200000\r\n\r\n");
    for (std::size_t at = 0; at < body.size(); at += 50000) {
      if (!c.send(std::string_view(body).substr(at, 50000))) return;
      pause_ms(30);
    }
  });
  const fs::path file = m_dir.path() / "ev.bin";
  write_file(file, "previous");
  dltest::CallOptions options;
  options.fail_emit_at = 2;
  options.emit_failure = "runtime error: failed to send message to the webview";
  auto out = run_download(server.url("/ev"), file.string(), "e", options);
  EXPECT_EQ(out.error, "runtime error: failed to send message to the webview");
  EXPECT_EQ(out.payloads.size(), 2u) << "no chunk is read after the failed event";
  EXPECT_EQ(read_file(file), "previous");
  EXPECT_EQ(entries(m_dir.path()), std::set<std::string>{"ev.bin"});
}

TEST_F(DownloadFile, FileIdIsEscapedInEveryPayload) {
  TestServer server([](const Request&, Connection& c) { c.send(response(200, "OK", "abc")); });
  const std::string id = "say \"hi\"\\\nnext 🙂 \xe2\x80\xa8";
  auto out = run_download(server.url("/x"), (m_dir.path() / "id").string(), id);
  ASSERT_TRUE(out.ok) << out.error;
  ASSERT_EQ(out.payloads.size(), 1u);
  EXPECT_EQ(
      out.payloads[0],
      "{\"fileId\":\"say \\\"hi\\\"\\\\\\nnext 🙂 \xe2\x80\xa8\",\"downloaded\":3,\"total\":3}");
  EXPECT_EQ(nlohmann::json::parse(out.payloads[0])["fileId"], id);
}

// --- the download directory and the file name ---

struct NameCase {
  const char* label;
  std::string path;      // appended to the server's origin
  std::string expected;  // "{host}" stands for 127.0.0.1:PORT
};

void PrintTo(const NameCase& c, std::ostream* os) {
  *os << c.label;
}

class DownloadFileName : public DownloadFile, public ::testing::WithParamInterface<NameCase> {};

TEST_P(DownloadFileName, ComesFromTheLastSegmentOfTheUrlText) {
  TestServer server([](const Request& r, Connection& c) {
    if (r.target().rfind("/moved", 0) == 0)
      c.send(response(302, "Found", "", "Location: /elsewhere/final.dat\r\n"));
    else
      c.send(response(200, "OK", "named"));
  });
  const fs::path dir = configure_download_dir();
  std::string expected = GetParam().expected;
  if (auto at = expected.find("{host}"); at != std::string::npos)
    expected.replace(at, 6, "127.0.0.1:" + std::to_string(server.port()));
  auto out = run_download(server.url(GetParam().path), "");
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_EQ(entries(dir), std::set<std::string>{expected});
  EXPECT_EQ(read_file(dir / expected), "named");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadFileName,
    ::testing::Values(NameCase{"query_and_fragment", "/files/b.zip?x=1#top", "b.zip?x=1#top"},
                      NameCase{"slash_in_query", "/get?path=/x/y.bin", "y.bin"},
                      NameCase{"percent_escapes_kept", "/my%20file.zip", "my%20file.zip"},
                      NameCase{"nothing_after_host", "", "{host}"},
                      NameCase{"not_the_redirect_target", "/moved/asked.bin", "asked.bin"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(DownloadFile, UrlEndingInSlashNamesTheDirectoryItself) {
  TestServer server([](const Request&, Connection& c) { c.send(response(200, "OK", "x")); });
  const fs::path dir = configure_download_dir();
  auto out = run_download(server.url("/folder/"), "");
  EXPECT_EQ(out.error, velloran::os_error_text(EISDIR));
  EXPECT_TRUE(fs::is_empty(dir));
}

struct DirCase {
  const char* label;
  std::string file;      // user-dirs.dirs content; "{home}" is $HOME, "{abs}" the test folder
  std::string expected;  // the download folder, or "" for "unknown path"
};

void PrintTo(const DirCase& c, std::ostream* os) {
  *os << c.label;
}

class DownloadDirectory : public DownloadFile, public ::testing::WithParamInterface<DirCase> {};

TEST_P(DownloadDirectory, IsReadFromUserDirsWithoutFallback) {
  TestServer server([](const Request&, Connection& c) { c.send(response(200, "OK", "d")); });
  const std::string home = std::getenv("HOME");
  auto fill = [&](std::string s) {
    for (auto [key, value] :
         {std::pair<std::string, std::string>{"{home}", home}, {"{abs}", m_dir.path().string()}})
      for (auto at = s.find(key); at != std::string::npos; at = s.find(key))
        s.replace(at, key.size(), value);
    return s;
  };
  if (!GetParam().file.empty()) write_file(m_config / "user-dirs.dirs", fill(GetParam().file));
  const std::string expected = fill(GetParam().expected);
  if (!expected.empty()) fs::create_directories(expected);
  auto out = run_download(server.url("/d.txt"), "");
  EXPECT_EQ(server.requests().size(), 1u) << "the request is made first";
  if (expected.empty()) {
    EXPECT_EQ(out.error, "unknown path");
  } else {
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_EQ(read_file(fs::path(expected) / "d.txt"), "d");
    fs::remove_all(expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadDirectory,
    ::testing::Values(
        DirCase{"no_file", "", ""},
        DirCase{"home_relative",
                "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Dl\"\n", "{home}/Dl"},
        DirCase{"absolute_with_blanks", "  XDG_DOWNLOAD_DIR = \"{abs}/abs\"\r\n", "{abs}/abs"},
        DirCase{"escaped_quote", "XDG_DOWNLOAD_DIR=\"$HOME/say \\\"x\\\"\"\n", "{home}/say \"x\""},
        DirCase{"trailing_slash", "XDG_DOWNLOAD_DIR=\"{abs}/slash/\"\n", "{abs}/slash"},
        DirCase{"no_entry", "XDG_MUSIC_DIR=\"$HOME/Music\"\n", ""},
        DirCase{"commented_out", "#XDG_DOWNLOAD_DIR=\"$HOME/Dl\"\n", ""},
        DirCase{"disabled_by_home", "XDG_DOWNLOAD_DIR=\"$HOME/\"\n", ""},
        DirCase{"last_entry_counts",
                "XDG_DOWNLOAD_DIR=\"$HOME/First\"\nXDG_DOWNLOAD_DIR=\"$HOME/Dl\"\n", "{home}/Dl"},
        DirCase{"disabled_by_the_last_entry",
                "XDG_DOWNLOAD_DIR=\"$HOME/Dl\"\nXDG_DOWNLOAD_DIR=\"{home}\"\n", ""},
        DirCase{"relative_value", "XDG_DOWNLOAD_DIR=\"Downloads\"\n", ""},
        DirCase{"unquoted_value", "XDG_DOWNLOAD_DIR=$HOME/Dl\n", ""}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(DownloadFile, RelativeConfigHomeIsIgnored) {
  TestServer server([](const Request&, Connection& c) { c.send(response(200, "OK", "d")); });
  const std::string home = std::getenv("HOME");
  const std::string config_home = std::getenv("XDG_CONFIG_HOME");
  fs::create_directories(fs::path(home) / ".config");
  write_file(fs::path(home) / ".config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/ViaDefault\"\n");
  fs::create_directories(fs::path(home) / "ViaDefault");
  setenv("XDG_CONFIG_HOME", "relative/config", 1);
  auto out = run_download(server.url("/d.txt"), "");
  setenv("XDG_CONFIG_HOME", config_home.c_str(), 1);
  fs::remove(fs::path(home) / ".config/user-dirs.dirs");
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_EQ(read_file(fs::path(home) / "ViaDefault/d.txt"), "d");
}

TEST_F(DownloadFile, DownloadDirectoryThatIsNotUtf8IsRefused) {
  TestServer server([](const Request&, Connection& c) { c.send(response(200, "OK", "d")); });
  const std::string base = m_dir.path().string();
  struct Case {
    std::string dir;
    std::string expected;
  };
  for (const auto& c :
       {Case{base + "/bad\xff",
             "invalid utf-8 sequence of 1 bytes from index " + std::to_string(base.size() + 4)},
        Case{base + "/cut\xe2\x82",
             "invalid utf-8 sequence of 2 bytes from index " + std::to_string(base.size() + 4)}}) {
    fs::create_directories(c.dir);
    write_file(m_config / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"" + c.dir + "\"\n");
    auto out = run_download(server.url("/d.txt"), "");
    EXPECT_EQ(out.error, c.expected);
    EXPECT_TRUE(fs::is_empty(c.dir));
  }
}

// --- waiting and concurrency ---

TEST_F(DownloadFile, WaitingForTheNetworkHoldsNoWorker) {
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  TestServer server([&](const Request&, Connection& c) {
    std::unique_lock lock(m);
    cv.wait_for(lock, testing_support::patient(std::chrono::seconds(20)), [&] { return release; });
    c.send(response(200, "OK", "late"));
  });
  // More stalled downloads than the runtime has workers.
  const unsigned count = std::max(2u, std::thread::hardware_concurrency()) + 2;
  std::vector<std::thread> callers;
  std::atomic<int> succeeded{0};
  for (unsigned i = 0; i < count; ++i) {
    callers.emplace_back([&, i] {
      dltest::CallOptions options;
      options.timeout = std::chrono::seconds(30);
      auto out = run_download(server.url("/s"), (m_dir.path() / ("s" + std::to_string(i))).string(),
                              "s", options);
      if (out.ok) ++succeeded;
    });
  }
  testing_support::eventually([&] { return server.requests().size() >= count; },
                              std::chrono::seconds(10));
  EXPECT_EQ(server.requests().size(), count);
  std::atomic<bool> ran{false};
  shell::start_task([&] { ran = true; });
  EXPECT_TRUE(testing_support::eventually([&] { return ran.load(); }, std::chrono::seconds(10)))
      << "a task still runs while every download waits";
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  for (auto& t : callers) t.join();
  EXPECT_EQ(succeeded.load(), static_cast<int>(count));
}

TEST_F(DownloadFile, EveryCallOfABurstPastTheDescriptorLimitIsAnswered) {
  const fs::path started = m_dir.path() / "started";
  const fs::path gate = m_dir.path() / "gate";
  std::mutex log;
  // Each download of the burst holds its connection until the gate opens.
  TestServer server([&](const Request& r, Connection& c) {
    if (r.target() != "/quick") {
      {
        std::lock_guard lock(log);
        std::ofstream(started, std::ios::app) << "request\n";
      }
      testing_support::eventually([&] { return fs::exists(gate); }, std::chrono::minutes(4));
    }
    c.send(response(200, "OK", "body"));
  });
  const std::string ok = "ok:null";
  const std::string refused = "err:Too many open files (os error 24)";
  const std::string unsent = "err:error sending request for url (" + server.url("/burst") + ")";
  struct {
    const char* label;
    int spare;                      // descriptors left free for the burst; -1: all the limit allows
    std::set<std::string> met;      // every one of these answers comes
    std::set<std::string> allowed;  // and no other
  } cases[] = {
      // The downloads stop at half the limit, refused with the system's text.
      {"the burst itself runs out", -1, {ok, refused}, {ok, refused}},
      // No socket can be made: the client's text for a request not sent.
      {"none left", 0, {unsent}, {unsent, refused}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove(started);
    fs::remove(gate);
    const int count = 100;
    const auto args = [&](const std::string& path, const std::string& file) {
      return nlohmann::json{
          {"url", server.url(path)}, {"savePath", (m_dir.path() / file).string()}, {"fileId", file}}
          .dump();
    };
    const nlohmann::json report =
        process_tests::run_burst({"64", std::to_string(c.spare), std::to_string(count),
                                  "download_file", args("/burst", "burst.txt"),
                                  args("/quick", "quick.txt"), started.string(), gate.string()});
    ASSERT_TRUE(report.is_object());
    EXPECT_EQ(report["unanswered"], 0);
    EXPECT_EQ(report["answered_twice"], 0);
    int answered = 0;
    std::set<std::string> seen;
    for (const auto& [text, n] : report["answers"].items()) {
      EXPECT_TRUE(c.allowed.contains(text)) << text;
      seen.insert(text);
      answered += n.get<int>();
    }
    EXPECT_EQ(answered, count);
    for (const auto& text : c.met) EXPECT_TRUE(seen.contains(text)) << text;
    EXPECT_EQ(report["quick_before"], ok);
    EXPECT_EQ(report["quick_after"], ok);
    EXPECT_EQ(read_file(m_dir.path() / "quick.txt"), "body");
    EXPECT_EQ(report["fds_after"], report["fds_before"]);
    if (c.spare < 0) {
      EXPECT_GE(report["free_during"].get<int>(), 32 - report["fds_before"].get<int>());
      EXPECT_EQ(read_file(m_dir.path() / "burst.txt"), "body");
    }
  }
}

TEST_F(DownloadFile, TheFirstDownloadIsAnsweredHoweverFewDescriptorsAreLeft) {
  // What the first download makes on first use (the task runtime's
  // reactor, the transfer library) and what each download needs (sockets,
  // the file): with any number of descriptors left free, from none to
  // enough, the first download is answered, and with descriptors back the
  // next one succeeds.
  TestServer server([](const Request&, Connection& c) { c.send(response(200, "OK", "body")); });
  const std::set<std::string> answers = {
      "ok:null", "err:Too many open files (os error 24)",
      "err:error sending request for url (" + server.url("/first") + ")"};
  for (int spare = 0; spare <= 16; ++spare) {
    SCOPED_TRACE("free descriptors: " + std::to_string(spare));
    const auto args = [&](const std::string& path) {
      return nlohmann::json{{"url", server.url(path)},
                            {"savePath", (m_dir.path() / path.substr(1)).string()},
                            {"fileId", "f"}}
          .dump();
    };
    const nlohmann::json report = process_tests::run_burst(
        {"64", std::to_string(spare), "1", "download_file", args("/first"), args("/next"),
         (m_dir.path() / "started").string(), (m_dir.path() / "gate").string(), "cold"});
    ASSERT_TRUE(report.is_object());
    ASSERT_EQ(report["answers"].size(), 1u) << report.dump();
    const std::string answer = report["answers"].items().begin().key();
    EXPECT_TRUE(answers.contains(answer)) << answer;
    if (spare == 0) {
      EXPECT_NE(answer, "ok:null");
    } else if (spare == 16) {
      EXPECT_EQ(answer, "ok:null");
    }
    EXPECT_EQ(report["quick_after"], "ok:null");
    EXPECT_EQ(read_file(m_dir.path() / "next"), "body");
  }
}

}  // namespace
