// download_file against `curl -o`: one 1 GiB body from a loopback server to
// a file, several rounds each, best round counted.
//   download_bench [MiB] [rounds] [folder]
// Goals: throughput at least 0.95x curl's, peak memory growth under 16 MiB.
// Exits 1 when a goal is missed, 2 when a download fails.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "command/cmds/commands.hpp"
#include "shell/command.hpp"
#include "shell/task_runtime.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Serves `size` bytes with a declared length to every connection.
class BodyServer {
 public:
  explicit BodyServer(std::uint64_t size) : m_size(size), m_block(1 << 20, 'x') {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(m_fd, 16) != 0) {
      std::perror("listen");
      std::exit(2);
    }
    socklen_t len = sizeof addr;
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    m_thread = std::thread([this] { run(); });
  }
  ~BodyServer() {
    ::shutdown(m_fd, SHUT_RDWR);
    m_thread.join();
    ::close(m_fd);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/body.bin"; }

 private:
  void run() {
    for (;;) {
      int c = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      std::string head;
      char buf[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        long n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, static_cast<std::size_t>(n));
      }
      const std::string response =
          "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(m_size) + "\r\n\r\n";
      ::send(c, response.data(), response.size(), MSG_NOSIGNAL);
      std::uint64_t left = m_size;
      while (left > 0) {
        const std::size_t n = left < m_block.size() ? left : m_block.size();
        long sent = ::send(c, m_block.data(), n, MSG_NOSIGNAL);
        if (sent <= 0) break;
        left -= static_cast<std::uint64_t>(sent);
      }
      ::shutdown(c, SHUT_WR);
      while (::recv(c, buf, sizeof buf, 0) > 0) {
      }
      ::close(c);
    }
  }

  std::uint64_t m_size;
  std::string m_block;
  int m_fd = -1;
  std::uint16_t m_port = 0;
  std::thread m_thread;
};

long status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
  return -1;
}

struct Waiter final : shell::ReplySink, shell::EventEmitter {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  bool ok = false;
  std::string answer;
  std::atomic<std::uint64_t> events{0};
  void settle(std::uint64_t, bool success, std::string json) override {
    std::lock_guard lock(m);
    done = true;
    ok = success;
    answer = std::move(json);
    cv.notify_all();
  }
  shell::Result<void> emit(const std::string&, std::string) override {
    ++events;
    return shell::success();
  }
};

struct Round {
  double seconds = 0;
  long growth_kib = 0;
  std::uint64_t events = 0;
};

Round run_ours(const std::string& url, const std::filesystem::path& file) {
  auto waiter = std::make_shared<Waiter>();
  shell::CommandCall call;
  call.name = "download_file";
  call.args = nlohmann::json{{"url", url}, {"savePath", file.string()}, {"fileId", "bench"}};
  call.reply = shell::Reply(waiter, 1);
  call.events = waiter;
  // Reset the peak so that VmHWM shows this round alone.
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = status_kib("VmRSS:");
  const auto start = Clock::now();
  auto shared = std::make_shared<shell::CommandCall>(std::move(call));
  shell::start_task([shared] { velloran::cmds::download_file_task(std::move(*shared)); });
  std::unique_lock lock(waiter->m);
  waiter->cv.wait(lock, [&] { return waiter->done; });
  Round r;
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  r.growth_kib = status_kib("VmHWM:") - before;
  r.events = waiter->events;
  if (!waiter->ok) {
    std::fprintf(stderr, "download failed: %s\n", waiter->answer.c_str());
    std::exit(2);
  }
  return r;
}

double run_curl(const std::string& url, const std::filesystem::path& file) {
  const std::string command = "curl -s -o '" + file.string() + "' '" + url + "'";
  const auto start = Clock::now();
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "curl failed\n");
    std::exit(2);
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  const std::uint64_t mib = argc > 1 ? std::stoull(argv[1]) : 1024;
  const int rounds = argc > 2 ? std::stoi(argv[2]) : 3;
  const std::filesystem::path folder =
      argc > 3 ? std::filesystem::path(argv[3]) : std::filesystem::temp_directory_path();
  const std::uint64_t size = mib << 20;
  const auto ours_file = folder / "download-bench-ours.bin";
  const auto curl_file = folder / "download-bench-curl.bin";

  BodyServer server(size);
  (void)shell::get_task_runtime();  // start the workers before measuring
  double best_ours = 1e9, best_curl = 1e9;
  long worst_growth = 0;
  std::uint64_t events = 0;
  for (int i = 0; i < rounds; ++i) {
    const Round r = run_ours(server.url(), ours_file);
    const double c = run_curl(server.url(), curl_file);
    std::printf("round %d: ours %.3f s (%llu events, +%ld KiB peak), curl %.3f s\n", i + 1,
                r.seconds, static_cast<unsigned long long>(r.events), r.growth_kib, c);
    best_ours = std::min(best_ours, r.seconds);
    best_curl = std::min(best_curl, c);
    worst_growth = std::max(worst_growth, r.growth_kib);
    events = r.events;
    std::filesystem::remove(ours_file);
    std::filesystem::remove(curl_file);
  }
  const double ours_mib_s = static_cast<double>(mib) / best_ours;
  const double curl_mib_s = static_cast<double>(mib) / best_curl;
  const double ratio = ours_mib_s / curl_mib_s;
  std::printf("ours %.0f MiB/s, curl %.0f MiB/s, ratio %.2f (goal >= 0.95)\n", ours_mib_s,
              curl_mib_s, ratio);
  std::printf("peak memory growth %ld KiB (goal < 16384 KiB), %llu events\n", worst_growth,
              static_cast<unsigned long long>(events));
  return ratio >= 0.95 && worst_growth < 16 * 1024 ? 0 : 1;
}
