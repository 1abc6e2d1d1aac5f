#include "test_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace dltest {

namespace {

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

int on_alpn(SSL*, const unsigned char**, unsigned char*, const unsigned char*, unsigned int,
            void* arg) {
  static_cast<std::atomic<bool>*>(arg)->store(true);
  return SSL_TLSEXT_ERR_NOACK;
}

int listen_loopback(std::uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket");
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0)
    throw std::runtime_error("bind/listen");
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

std::string Request::request_line() const {
  return head.substr(0, head.find("\r\n"));
}

std::string Request::target() const {
  const std::string line = request_line();
  const auto a = line.find(' ');
  const auto b = line.find(' ', a + 1);
  return line.substr(a + 1, b - a - 1);
}

std::optional<std::string> Request::header(std::string_view name) const {
  std::size_t pos = head.find("\r\n") + 2;
  while (pos < head.size()) {
    const auto end = head.find("\r\n", pos);
    const std::string_view line(head.data() + pos, end - pos);
    pos = end + 2;
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || colon != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < colon; ++i) same = same && lower(line[i]) == lower(name[i]);
    if (!same) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    return std::string(value);
  }
  return std::nullopt;
}

bool Connection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    long n = m_ssl != nullptr ? SSL_write(m_ssl, bytes.data(), static_cast<int>(bytes.size()))
                              : ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

TlsFiles make_test_certificates(const std::filesystem::path& dir) {
  TlsFiles files{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
  std::ofstream(dir / "ext.cnf") << "basicConstraints=CA:FALSE\n"
                                    "subjectAltName=IP:127.0.0.1\n"
                                    "extendedKeyUsage=serverAuth\n";
  const std::string d = dir.string();
  const std::string script =
      "(cd '" + d +
      "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
      " -keyout ca.key -out ca.pem -days 2 -subj '/CN=Download Test CA " +
      dir.filename().string() +
      "'"
      " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign"
      " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
      " -keyout server.key -out server.csr -subj '/CN=127.0.0.1'"
      " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial"
      " -out server.pem -days 2 -extfile ext.cnf)";
  if (std::system((script + " >/dev/null 2>&1").c_str()) != 0)
    throw std::runtime_error("openssl could not make the test certificates");
  return files;
}

TestServer::TestServer(Handler handler, const TlsFiles* tls) : m_handler(std::move(handler)) {
  ::signal(SIGPIPE, SIG_IGN);
  if (tls != nullptr) {
    m_tls = SSL_CTX_new(TLS_server_method());
    if (SSL_CTX_use_certificate_file(m_tls, tls->cert.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(m_tls, tls->key.c_str(), SSL_FILETYPE_PEM) != 1)
      throw std::runtime_error("test server certificate");
    SSL_CTX_set_alpn_select_cb(m_tls, &on_alpn, &m_alpn_offered);
  }
  m_listen = listen_loopback(m_port);
  m_acceptor = std::thread([this] { accept_loop(); });
}

TestServer::~TestServer() {
  m_stop = true;
  ::shutdown(m_listen, SHUT_RDWR);
  m_acceptor.join();
  {
    std::lock_guard lock(m_mutex);
    for (int fd : m_connections) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& t : m_workers) t.join();
  for (int fd : m_connections) ::close(fd);
  ::close(m_listen);
  if (m_tls != nullptr) SSL_CTX_free(m_tls);
}

std::string TestServer::url(std::string_view path) const {
  return std::string(m_tls != nullptr ? "https" : "http") +
         "://127.0.0.1:" + std::to_string(m_port) + std::string(path);
}

std::vector<Request> TestServer::requests() const {
  std::lock_guard lock(m_mutex);
  return m_requests;
}

void TestServer::accept_loop() {
  while (!m_stop) {
    int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (m_stop) return;
      continue;
    }
    std::lock_guard lock(m_mutex);
    m_connections.push_back(fd);
    m_workers.emplace_back([this, fd] { serve(fd); });
  }
}

void TestServer::serve(int fd) {
  SSL* ssl = nullptr;
  if (m_tls != nullptr) {
    ssl = SSL_new(m_tls);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) != 1) {
      SSL_free(ssl);
      ::shutdown(fd, SHUT_RDWR);
      return;
    }
  }
  Connection connection(fd, ssl);
  std::string buffer;
  while (!connection.closed() && !m_stop) {
    std::size_t end;
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
      char chunk[4096];
      long n =
          ssl != nullptr ? SSL_read(ssl, chunk, sizeof chunk) : ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) {
        connection.close();
        break;
      }
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    if (end == std::string::npos) break;
    Request request{buffer.substr(0, end + 4)};
    buffer.erase(0, end + 4);
    {
      std::lock_guard lock(m_mutex);
      m_requests.push_back(request);
    }
    m_handler(request, connection);
  }
  if (ssl != nullptr) {
    SSL_shutdown(ssl);
    SSL_free(ssl);
  }
  // Shut down rather than close: the number stays ours until the destructor,
  // which may still shut it down.
  ::shutdown(fd, SHUT_RDWR);
}

std::string response(int status, std::string_view reason, std::string_view body,
                     std::string_view extra_headers) {
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
         std::string(extra_headers) + "\r\n" + std::string(body);
}

std::uint16_t unused_port() {
  std::uint16_t port = 0;
  int fd = listen_loopback(port);
  ::close(fd);
  return port;
}

void clear_transfer_env() {
  for (const char* name :
       {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy",
        "NO_PROXY", "no_proxy", "REQUEST_METHOD", "SSL_CERT_FILE", "SSL_CERT_DIR"})
    ::unsetenv(name);
}

}  // namespace dltest
