#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "recorders.hpp"
#include "support/files.hpp"
#include "support/temp_home.hpp"
#include "test_server.hpp"

namespace fs = std::filesystem;
using dltest::Connection;
using dltest::Request;
using dltest::response;
using dltest::run_download;
using dltest::TestServer;
using testing_support::read_file;

namespace {

class DownloadEnv : public ::testing::Test {
 protected:
  void SetUp() override { dltest::clear_transfer_env(); }
  void TearDown() override { dltest::clear_transfer_env(); }
  testing_support::TempDir m_dir;
};

class DownloadTls : public DownloadEnv {
 protected:
  void SetUp() override {
    DownloadEnv::SetUp();
    fs::create_directories(m_dir.path() / "pki");
    m_files = dltest::make_test_certificates(m_dir.path() / "pki");
  }
  dltest::TlsFiles m_files;
};

TEST_F(DownloadTls, TestCaFromSslCertFileIsTrusted) {
  TestServer server([](const Request&, Connection& c) { c.send(response(200, "OK", "secure")); },
                    &m_files);
  setenv("SSL_CERT_FILE", m_files.ca.c_str(), 1);
  const fs::path file = m_dir.path() / "s.txt";
  auto out = run_download(server.url("/s.txt"), file.string());
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_EQ(read_file(file), "secure");
  EXPECT_FALSE(server.alpn_offered()) << "HTTP/1.1 only: no protocol negotiation";
}

TEST_F(DownloadTls, TestCaFromSslCertDirIsTrustedBesidesTheFile) {
  const fs::path dir = m_dir.path() / "roots";
  fs::create_directories(dir);
  fs::copy_file(m_files.ca, dir / "test-ca.pem");
  ASSERT_EQ(std::system(("openssl rehash '" + dir.string() + "' >/dev/null 2>&1").c_str()), 0);
  fs::create_directories(m_dir.path() / "other");
  const auto unrelated = dltest::make_test_certificates(m_dir.path() / "other");
  TestServer server([](const Request&, Connection& c) { c.send(response(200, "OK", "dir")); },
                    &m_files);
  setenv("SSL_CERT_DIR", dir.c_str(), 1);
  auto out = run_download(server.url("/d"), (m_dir.path() / "d").string());
  EXPECT_TRUE(out.ok) << out.error;
  // A certificate file adds roots; it does not replace the folders.
  setenv("SSL_CERT_FILE", unrelated.ca.c_str(), 1);
  out = run_download(server.url("/d"), (m_dir.path() / "d").string());
  EXPECT_TRUE(out.ok) << out.error;
}

TEST_F(DownloadTls, UnknownCaIsARequestError) {
  TestServer server([](const Request&, Connection& c) { c.send(response(200, "OK", "x")); },
                    &m_files);
  const fs::path file = m_dir.path() / "u.txt";
  auto out = run_download(server.url("/u.txt"), file.string());
  EXPECT_EQ(out.error, "error sending request for url (" + server.url("/u.txt") + ")");
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(DownloadTls, LeavingHttpsDropsRefererAndAuthorization) {
  TestServer plain([](const Request&, Connection& c) { c.send(response(200, "OK", "plain")); });
  TestServer secure(
      [&](const Request&, Connection& c) {
        c.send(response(302, "Found", "", "Location: " + plain.url("/p") + "\r\n"));
      },
      &m_files);
  setenv("SSL_CERT_FILE", m_files.ca.c_str(), 1);
  const std::string url = "https://u:p@127.0.0.1:" + std::to_string(secure.port()) + "/start";
  auto out = run_download(url, (m_dir.path() / "p").string());
  ASSERT_TRUE(out.ok) << out.error;
  ASSERT_EQ(secure.requests().size(), 1u);
  EXPECT_EQ(secure.requests()[0].header("authorization"), "Basic dTpw");
  ASSERT_EQ(plain.requests().size(), 1u);
  EXPECT_EQ(plain.requests()[0].header("referer"), std::nullopt);
  EXPECT_EQ(plain.requests()[0].header("authorization"), std::nullopt);
}

// --- proxies: an origin and two recording proxies that answer themselves ---

struct ProxyCase {
  const char* label;
  std::vector<std::pair<std::string, std::string>> env;  // "{A}", "{B}" are proxy addresses
  char expected;                                         // 'O' origin, 'A', 'B'
};

void PrintTo(const ProxyCase& c, std::ostream* os) {
  *os << c.label;
}

class DownloadProxy : public DownloadEnv, public ::testing::WithParamInterface<ProxyCase> {};

TEST_P(DownloadProxy, EnvironmentDecidesTheRoute) {
  auto answer = [](std::string who) {
    return [who](const Request&, Connection& c) { c.send(response(200, "OK", who)); };
  };
  TestServer origin(answer("O"));
  TestServer a(answer("A"));
  TestServer b(answer("B"));
  for (auto [name, value] : GetParam().env) {
    for (auto [key, server] : {std::pair<std::string, TestServer*>{"{A}", &a}, {"{B}", &b}})
      if (auto at = value.find(key); at != std::string::npos)
        value.replace(at, 3, "127.0.0.1:" + std::to_string(server->port()));
    setenv(name.c_str(), value.c_str(), 1);
  }
  const fs::path file = m_dir.path() / "via";
  auto out = run_download(origin.url("/file?q=1"), file.string());
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_EQ(read_file(file), std::string(1, GetParam().expected));
  if (GetParam().expected != 'O') {
    const auto& proxy = GetParam().expected == 'A' ? a : b;
    ASSERT_EQ(proxy.requests().size(), 1u);
    EXPECT_EQ(proxy.requests()[0].request_line(), "GET " + origin.url("/file?q=1") + " HTTP/1.1");
    EXPECT_EQ(proxy.requests()[0].header("proxy-connection"), std::nullopt);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Env, DownloadProxy,
    ::testing::Values(
        ProxyCase{"direct", {}, 'O'},
        ProxyCase{"upper_first", {{"HTTP_PROXY", "http://{A}"}, {"http_proxy", "http://{B}"}}, 'A'},
        ProxyCase{"lower", {{"http_proxy", "{B}"}}, 'B'},
        ProxyCase{"https_variable_not_for_http", {{"HTTPS_PROXY", "http://{A}"}}, 'O'},
        ProxyCase{"cgi", {{"HTTP_PROXY", "http://{A}"}, {"REQUEST_METHOD", "GET"}}, 'O'},
        ProxyCase{
            "cgi_then_all",
            {{"HTTP_PROXY", "http://{A}"}, {"REQUEST_METHOD", "GET"}, {"ALL_PROXY", "http://{B}"}},
            'B'},
        ProxyCase{"all_lower", {{"all_proxy", "http://{B}"}}, 'B'},
        ProxyCase{"no_proxy", {{"HTTP_PROXY", "http://{A}"}, {"NO_PROXY", "127.0.0.1"}}, 'O'},
        ProxyCase{"no_proxy_lower", {{"HTTP_PROXY", "http://{A}"}, {"no_proxy", "127.0.0.1"}}, 'O'},
        ProxyCase{
            "no_proxy_upper_wins",
            {{"HTTP_PROXY", "http://{A}"}, {"NO_PROXY", "example.com"}, {"no_proxy", "127.0.0.1"}},
            'A'}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(DownloadEnv, HttpsGoesThroughItsProxyAsATunnel) {
  TestServer proxy([](const Request&, Connection& c) {
    c.send("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
    c.close();
  });
  setenv("HTTPS_PROXY", proxy.url().c_str(), 1);
  setenv("HTTP_PROXY", "http://127.0.0.1:1", 1);
  auto out = run_download("https://127.0.0.1:9/x", (m_dir.path() / "t").string());
  EXPECT_EQ(out.error, "error sending request for url (https://127.0.0.1:9/x)");
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0].request_line(), "CONNECT 127.0.0.1:9 HTTP/1.1");
  EXPECT_EQ(proxy.requests()[0].header("proxy-connection"), std::nullopt);
}

}  // namespace
