#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for the download tests. Each test
// gives a handler that writes the raw response bytes, so chunking, early
// closes and headers are exactly what the test says.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace dltest {

struct Request {
  std::string head;  // request line and header lines, with the blank line
  std::string request_line() const;
  std::string target() const;  // second word of the request line
  std::optional<std::string> header(std::string_view name) const;  // case-insensitive
};

class Connection {
 public:
  Connection(int fd, SSL* ssl) : m_fd(fd), m_ssl(ssl) {}
  // False once the peer is gone.
  bool send(std::string_view bytes);
  // Ends the connection once the handler returns (a close-delimited body, a cut).
  void close() { m_closed = true; }
  bool closed() const { return m_closed; }

 private:
  friend class TestServer;
  int m_fd;
  SSL* m_ssl;
  bool m_closed = false;
};

// A test CA and a server certificate for 127.0.0.1, made with the openssl tool.
struct TlsFiles {
  std::filesystem::path ca;
  std::filesystem::path cert;
  std::filesystem::path key;
};
TlsFiles make_test_certificates(const std::filesystem::path& dir);

class TestServer {
 public:
  using Handler = std::function<void(const Request&, Connection&)>;
  explicit TestServer(Handler handler, const TlsFiles* tls = nullptr);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  std::uint16_t port() const { return m_port; }
  // "http://127.0.0.1:PORT" (or https) followed by `path`.
  std::string url(std::string_view path = "") const;
  std::vector<Request> requests() const;
  bool alpn_offered() const { return m_alpn_offered; }

 private:
  void accept_loop();
  void serve(int fd);

  Handler m_handler;
  SSL_CTX* m_tls = nullptr;
  int m_listen = -1;
  std::uint16_t m_port = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_alpn_offered{false};
  mutable std::mutex m_mutex;
  std::vector<Request> m_requests;
  std::vector<int> m_connections;
  std::vector<std::thread> m_workers;
  std::thread m_acceptor;
};

// "HTTP/1.1 <status> <reason>" with Content-Length, extra header lines and the body.
std::string response(int status, std::string_view reason, std::string_view body,
                     std::string_view extra_headers = "");

// A closed loopback port: nothing listens there.
std::uint16_t unused_port();

// Unsets the variables that would route a transfer through a proxy or change
// the certificates it trusts, so a test starts from a plain environment.
void clear_transfer_env();

}  // namespace dltest
