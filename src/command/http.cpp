// The transfer engine: one curl multi handle per request chain, driven by
// the task runtime's io_context through curl's socket and timer callbacks,
// so that waiting for the network holds no worker. Everything that touches
// curl runs on the transfer's strand.

#include "command/http.hpp"

#include <curl/curl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <new>
#include <shared_mutex>
#include <system_error>
#include <unordered_map>

#include <asio/bind_executor.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include "command/budget.hpp"
#include "command/env_lock.hpp"
#include "command/text.hpp"
#include "shell/guarded.hpp"
#include "shell/limits.hpp"
#include "shell/task_runtime.hpp"

namespace velloran::http {

namespace {

// curl's receive buffer: no chunk handed over is larger.
constexpr long k_buffer_size = 128 * 1024;
// What one transfer holds at most: the multi handle's wake-up pair, a name
// lookup's pair or two sockets while connecting, then the file written and
// its folder.
constexpr std::size_t k_descriptors = 6;

bool transfer_library_ready() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

bool is_http_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https";
}

bool is_redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::optional<std::uint64_t> parse_length(std::string_view text) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

shell::Error request_error(const shell::Url& url) {
  return shell::make_error("error sending request for url (" + display_url(url) + ")");
}

shell::Error redirect_error(const shell::Url& url) {
  return shell::make_error("error following redirect for url (" + display_url(url) + ")");
}

struct SlistDeleter {
  void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

void append(Slist& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) throw std::bad_alloc();
  (void)list.release();
  list.reset(grown);
}

struct Settings {
  ProxyConfig proxies;
  std::optional<std::string> ca_file;
  std::optional<std::string> ca_dir;
};

class Transfer : public std::enable_shared_from_this<Transfer> {
 public:
  Transfer(Budget::Lease descriptors, Settings settings, shell::Url url,
           std::optional<std::string> authorization, std::shared_ptr<ResponseHandler> handler)
      : m_descriptors(std::move(descriptors)),
        m_io(shell::get_task_runtime()),
        m_strand(asio::make_strand(m_io)),
        m_timer(m_io),
        m_settings(std::move(settings)),
        m_url(std::move(url)),
        m_authorization(std::move(authorization)),
        m_handler(std::move(handler)) {}

  ~Transfer() {
    m_finished = true;
    release_curl();
  }

  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  void start() {
    asio::post(m_strand, [self = shared_from_this()] {
      shell::guarded("download start", [&] { self->begin(); });
    });
  }

 private:
  struct Watch {
    explicit Watch(asio::io_context& io) : descriptor(io) {}
    asio::posix::stream_descriptor descriptor;
    int wanted = 0;  // CURL_POLL_* bits
    bool reading = false;
    bool writing = false;
    bool closed = false;
  };

  void begin() {
    m_multi = curl_multi_init();
    m_easy = curl_easy_init();
    if (m_multi == nullptr || m_easy == nullptr) {
      finish(shell::make_error("builder error"));
      return;
    }
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, &Transfer::on_socket);
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, &Transfer::on_timer);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERDATA, this);
    const char* default_ca_dir = nullptr;
    curl_easy_getinfo(m_easy, CURLINFO_CAPATH, &default_ca_dir);
    if (m_settings.ca_dir) {
      // OpenSSL takes a ':'-separated list: the given folder, then the system's.
      m_ca_path = *m_settings.ca_dir;
      if (default_ca_dir != nullptr) m_ca_path += std::string(":") + default_ca_dir;
    }
    begin_request();
  }

  // One request of the chain (the first, or one that follows a redirect).
  void begin_request() {
    m_head_done = false;
    m_status = 0;
    m_location.reset();
    m_content_length.reset();
    m_transfer_encoding = false;
    bool configured = false;
    try {
      configured = configure();
    } catch (const std::bad_alloc&) {
      configured = false;
    }
    if (!configured || curl_multi_add_handle(m_multi, m_easy) != CURLM_OK) {
      finish(request_error(m_url));
    }
  }

  bool configure() {
    curl_easy_reset(m_easy);
    // The request target: no credentials (they travel as a header), no fragment.
    const std::string target = display_url_without_fragment(m_url);

    Slist headers;
    append(headers, "accept: */*");
    append(headers, "Proxy-Connection:");  // curl's own addition toward proxies
    if (m_referer) append(headers, "referer: " + *m_referer);
    if (m_authorization) append(headers, "authorization: " + *m_authorization);
    Slist proxy_headers;
    append(proxy_headers, "Proxy-Connection:");

    const auto& proxy =
        m_url.scheme() == "https" ? m_settings.proxies.https : m_settings.proxies.http;
    CURLcode rc = CURLE_OK;
    auto set = [&](CURLoption option, auto value) {
      if (rc == CURLE_OK) rc = curl_easy_setopt(m_easy, option, value);
    };
    set(CURLOPT_URL, target.c_str());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_PATH_AS_IS, 1L);
    set(CURLOPT_HTTPGET, 1L);
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    set(CURLOPT_SSL_ENABLE_ALPN, 0L);
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_HTTP_CONTENT_DECODING, 0L);
    set(CURLOPT_NOSIGNAL, 1L);
    // curl has no "never" for connecting; this is weeks.
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(INT_MAX));
    set(CURLOPT_BUFFERSIZE, k_buffer_size);
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE));
    set(CURLOPT_HTTPHEADER, headers.get());
    set(CURLOPT_PROXYHEADER, proxy_headers.get());
    // Set even when empty, so curl's own environment lookup never decides.
    set(CURLOPT_PROXY, proxy ? proxy->c_str() : "");
    set(CURLOPT_NOPROXY, m_settings.proxies.no_proxy.c_str());
    if (m_settings.ca_file) {
      set(CURLOPT_CAINFO, m_settings.ca_file->c_str());
      set(CURLOPT_PROXY_CAINFO, m_settings.ca_file->c_str());
    }
    if (!m_ca_path.empty()) {
      set(CURLOPT_CAPATH, m_ca_path.c_str());
      set(CURLOPT_PROXY_CAPATH, m_ca_path.c_str());
    }
    set(CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    set(CURLOPT_HEADERDATA, this);
    set(CURLOPT_WRITEFUNCTION, &Transfer::on_write);
    set(CURLOPT_WRITEDATA, this);
    set(CURLOPT_CLOSESOCKETFUNCTION, &Transfer::on_close_socket);
    set(CURLOPT_CLOSESOCKETDATA, this);
    // curl keeps pointers to the lists until the next reset.
    m_headers = std::move(headers);
    m_proxy_headers = std::move(proxy_headers);
    return rc == CURLE_OK;
  }

  // --- curl callbacks (called only from inside curl calls on the strand) ---

  static int on_socket(CURL*, curl_socket_t fd, int what, void* userp, void*) {
    auto* self = static_cast<Transfer*>(userp);
    if (self->m_finished) return 0;  // curl is being released
    try {
      self->watch(fd, what);
    } catch (...) {
      self->m_io_failed = true;
    }
    return 0;
  }

  static int on_timer(CURLM*, long timeout_ms, void* userp) {
    auto* self = static_cast<Transfer*>(userp);
    if (self->m_finished) return 0;  // curl is being released
    try {
      self->schedule_timeout(timeout_ms);
    } catch (...) {
      self->m_io_failed = true;
    }
    return 0;
  }

  static int on_close_socket(void* clientp, curl_socket_t fd) {
    auto* self = static_cast<Transfer*>(clientp);
    auto it = self->m_watches.find(fd);
    if (it != self->m_watches.end()) {
      // Leave the reactor before the number can be reused by another socket.
      asio::error_code ignored;
      it->second->closed = true;
      it->second->descriptor.cancel(ignored);
      (void)it->second->descriptor.release();
      self->m_watches.erase(it);
    }
    return ::close(fd);
  }

  static size_t on_header(char* data, size_t size, size_t count, void* userp) {
    auto* self = static_cast<Transfer*>(userp);
    const size_t length = size * count;
    try {
      return self->header_line(std::string_view(data, length)) ? length : 0;
    } catch (const std::exception& e) {
      self->m_failure = shell::make_error(e.what());
    } catch (...) {
      self->m_failure = shell::make_error("unknown exception");
    }
    return 0;
  }

  static size_t on_write(char* data, size_t size, size_t count, void* userp) {
    auto* self = static_cast<Transfer*>(userp);
    const size_t length = size * count;
    if (!self->m_head_done || length == 0) return length;
    try {
      auto written = self->m_handler->on_chunk(std::string_view(data, length));
      if (written) return length;
      self->m_failure = std::move(written).take_error();
    } catch (const std::exception& e) {
      self->m_failure = shell::make_error(e.what());
    } catch (...) {
      self->m_failure = shell::make_error("unknown exception");
    }
    return 0;  // anything but `length` stops the transfer
  }

  // --- event plumbing ---

  void watch(curl_socket_t fd, int what) {
    auto it = m_watches.find(fd);
    if (what == CURL_POLL_REMOVE) {
      // A pending wait stays; its result is ignored while nothing is wanted.
      if (it != m_watches.end()) it->second->wanted = 0;
      return;
    }
    if (it == m_watches.end()) {
      auto created = std::make_shared<Watch>(m_io);
      asio::error_code ec;
      created->descriptor.assign(fd, ec);
      if (ec) {
        m_io_failed = true;
        return;
      }
      it = m_watches.emplace(fd, std::move(created)).first;
    }
    it->second->wanted = what;
    arm(fd, it->second);
  }

  void arm(curl_socket_t fd, const std::shared_ptr<Watch>& w) {
    if ((w->wanted & CURL_POLL_IN) && !w->reading) {
      w->reading = true;
      w->descriptor.async_wait(
          asio::posix::stream_descriptor::wait_read,
          asio::bind_executor(m_strand, [self = shared_from_this(), fd,
                                         weak = std::weak_ptr<Watch>(w)](asio::error_code ec) {
            shell::guarded("download socket", [&] { self->ready(fd, weak, CURL_POLL_IN, ec); });
          }));
    }
    if ((w->wanted & CURL_POLL_OUT) && !w->writing) {
      w->writing = true;
      w->descriptor.async_wait(
          asio::posix::stream_descriptor::wait_write,
          asio::bind_executor(m_strand, [self = shared_from_this(), fd,
                                         weak = std::weak_ptr<Watch>(w)](asio::error_code ec) {
            shell::guarded("download socket", [&] { self->ready(fd, weak, CURL_POLL_OUT, ec); });
          }));
    }
  }

  void ready(curl_socket_t fd, const std::weak_ptr<Watch>& weak, int direction,
             asio::error_code ec) {
    auto w = weak.lock();
    if (!w) return;
    (direction == CURL_POLL_IN ? w->reading : w->writing) = false;
    if (w->closed || m_finished || ec == asio::error::operation_aborted) return;
    if (!(w->wanted & direction)) return;
    int mask = direction == CURL_POLL_IN ? CURL_CSELECT_IN : CURL_CSELECT_OUT;
    if (ec) mask |= CURL_CSELECT_ERR;
    act(fd, mask);
    if (!w->closed && !m_finished) arm(fd, w);
  }

  void schedule_timeout(long timeout_ms) {
    if (timeout_ms < 0) {
      m_timer.cancel();
      return;
    }
    m_timer.expires_after(std::chrono::milliseconds(timeout_ms));
    m_timer.async_wait(
        asio::bind_executor(m_strand, [self = shared_from_this()](asio::error_code ec) {
          if (ec || self->m_finished) return;
          shell::guarded("download timer", [&] { self->act(CURL_SOCKET_TIMEOUT, 0); });
        }));
  }

  void act(curl_socket_t fd, int mask) {
    int running = 0;
    const CURLMcode rc = curl_multi_socket_action(m_multi, fd, mask, &running);
    if (rc != CURLM_OK || m_io_failed) {
      finish(m_head_done ? shell::make_error("error decoding response body")
                         : request_error(m_url));
      return;
    }
    std::optional<CURLcode> done;
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(m_multi, &left)) {
      if (message->msg == CURLMSG_DONE) done = message->data.result;
    }
    if (done) request_done(*done);
  }

  // --- response handling ---

  // One header line of the response; false stops the transfer.
  bool header_line(std::string_view line) {
    if (m_head_done) return true;  // trailers of a chunked body carry no data
    if (line.substr(0, 5) == "HTTP/") {
      // A status line starts a head (an interim 1xx one may precede it).
      m_status = 0;
      m_location.reset();
      m_content_length.reset();
      m_transfer_encoding = false;
      const auto space = line.find(' ');
      if (space != std::string_view::npos && line.size() >= space + 4) {
        long status = 0;
        for (std::size_t i = space + 1; i < space + 4; ++i) {
          if (line[i] < '0' || line[i] > '9') return true;
          status = status * 10 + (line[i] - '0');
        }
        m_status = status;
      }
      return true;
    }
    if (trim(line).empty()) return head_complete();
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return true;
    const auto name = trim(line.substr(0, colon));
    const auto value = trim(line.substr(colon + 1));
    if (iequals(name, "location")) m_location = std::string(value);
    if (iequals(name, "content-length")) m_content_length = parse_length(value);
    if (iequals(name, "transfer-encoding")) m_transfer_encoding = true;
    return true;
  }

  bool head_complete() {
    if (m_status >= 100 && m_status < 200) return true;  // interim; the real head follows
    if (is_redirect_status(m_status) && m_location) {
      auto next = shell::parse_url(*m_location, &m_url);
      if (next) {
        // The redirect's body is not wanted: stop here and follow.
        if (m_redirects >= shell::k_max_download_redirects || !is_http_scheme(next->scheme()))
          m_failure = redirect_error(m_url);
        else
          m_next = std::move(next).value();
        return false;
      }
      // A Location that is no URL leaves the response as the final one.
    }
    m_head_done = true;
    ResponseHead head;
    head.status = m_status;
    head.url = display_url(m_url);
    if (!m_transfer_encoding) head.content_length = m_content_length;
    auto accepted = m_handler->on_head(head);
    if (accepted) return true;
    m_failure = std::move(accepted).take_error();
    return false;
  }

  void request_done(CURLcode result) {
    curl_multi_remove_handle(m_multi, m_easy);
    if (m_failure) {
      finish(std::move(*m_failure));
    } else if (m_next) {
      follow();
    } else if (result == CURLE_OK && m_head_done) {
      finish(shell::success());
    } else if (m_head_done) {
      finish(shell::make_error("error decoding response body"));
    } else {
      finish(request_error(m_url));
    }
  }

  void follow() {
    shell::Url next = std::move(*m_next);
    m_next.reset();
    m_referer = referer_for_redirect(m_url, next);
    if (!redirect_keeps_authorization(m_url, next)) m_authorization.reset();
    m_url = std::move(next);
    ++m_redirects;
    begin_request();
  }

  void finish(shell::Result<void> outcome) {
    if (m_finished) return;
    m_finished = true;
    m_timer.cancel();
    release_curl();
    if (auto handler = std::move(m_handler)) handler->on_done(std::move(outcome));
  }

  void release_curl() noexcept {
    if (m_multi != nullptr && m_easy != nullptr) curl_multi_remove_handle(m_multi, m_easy);
    if (m_easy != nullptr) curl_easy_cleanup(m_easy);
    if (m_multi != nullptr) curl_multi_cleanup(m_multi);
    m_easy = nullptr;
    m_multi = nullptr;
    for (auto& [fd, w] : m_watches) {
      asio::error_code ignored;
      w->closed = true;
      w->descriptor.cancel(ignored);
      (void)w->descriptor.release();
    }
    m_watches.clear();
  }

  Budget::Lease m_descriptors;
  asio::io_context& m_io;
  asio::strand<asio::io_context::executor_type> m_strand;
  asio::steady_timer m_timer;
  Settings m_settings;
  std::string m_ca_path;
  CURLM* m_multi = nullptr;
  CURL* m_easy = nullptr;
  Slist m_headers;
  Slist m_proxy_headers;
  std::unordered_map<curl_socket_t, std::shared_ptr<Watch>> m_watches;

  shell::Url m_url;  // the request in flight
  std::optional<std::string> m_authorization;
  std::optional<std::string> m_referer;
  std::uint64_t m_redirects = 0;
  std::shared_ptr<ResponseHandler> m_handler;

  long m_status = 0;
  bool m_head_done = false;
  std::optional<std::string> m_location;
  std::optional<std::uint64_t> m_content_length;
  bool m_transfer_encoding = false;
  std::optional<shell::Url> m_next;
  std::optional<shell::Error> m_failure;
  bool m_io_failed = false;
  bool m_finished = false;
};

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

}  // namespace

shell::Result<Client> new_http_client() {
  if (!transfer_library_ready()) return shell::make_error("builder error");
  Client client;
  std::shared_lock lock(env_lock());
  client.m_proxies =
      proxy_config_from_env([](const char* name) -> const char* { return std::getenv(name); });
  // Extra roots on top of the system's; a named file that cannot be read is
  // passed over, as OpenSSL itself does.
  client.m_ca_file = env_text("SSL_CERT_FILE");
  if (client.m_ca_file && ::access(client.m_ca_file->c_str(), R_OK) != 0) client.m_ca_file.reset();
  client.m_ca_dir = env_text("SSL_CERT_DIR");
  return client;
}

void http_get(const Client& client, std::string_view url_text,
              std::shared_ptr<ResponseHandler> handler) {
  auto url = shell::parse_url(url_text);
  if (!url) {
    handler->on_done(shell::make_error("builder error"));
    return;
  }
  if (!is_http_scheme(url->scheme()) || !url->has_host()) {
    handler->on_done(shell::make_error("builder error for url (" + display_url(*url) + ")"));
    return;
  }
  std::optional<std::string> authorization;
  if (!url->username().empty() || !url->password().empty())
    authorization = basic_authorization(url->username(), url->password());
  auto descriptors = command_descriptor_budget().take(k_descriptors);
  if (!descriptors) {
    handler->on_done(shell::make_error(os_error_text(EMFILE)));
    return;
  }
  // The runtime makes its reactor on first use: a refusal is answered here,
  // before the transfer holds the handler.
  try {
    asio::steady_timer reactor_made(shell::get_task_runtime());
  } catch (const std::system_error& e) {
    handler->on_done(shell::make_error(os_error_text(e.code().value())));
    return;
  }
  Settings settings{client.m_proxies, client.m_ca_file, client.m_ca_dir};
  auto transfer = std::make_shared<Transfer>(std::move(*descriptors), std::move(settings),
                                             std::move(url).value(), std::move(authorization),
                                             std::move(handler));
  transfer->start();
}

}  // namespace velloran::http
