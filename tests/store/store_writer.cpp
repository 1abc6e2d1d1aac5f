// Test helper: rewrites a store file over and over, alternating a small and a
// large content, until it is killed. Usage: store_writer <file> [written|named]
// With a point, it kills itself there during its first write.
#include <cstdio>
#include <string>

#include "shell/store.hpp"
#include "support/kill_at.hpp"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: store_writer <file> [written|named]\n");
    return 2;
  }
  if (argc == 3) testing_support::kill_self_at(argv[2]);
  nlohmann::json small = {{"window_size", {{"width", 800}, {"height", 600}}}};
  nlohmann::json large = nlohmann::json::object();
  for (int i = 0; i < 4000; ++i) large["key_" + std::to_string(i)] = std::string(40, 'v');
  const std::string texts[2] = {shell::serialize_store(small), shell::serialize_store(large)};
  // Announce readiness once the first write is down.
  bool announced = false;
  for (unsigned long n = 0;; ++n) {
    auto r = shell::write_store_file(argv[1], texts[n % 2]);
    if (!r) {
      std::fprintf(stderr, "%s\n", r.error().message.c_str());
      return 1;
    }
    if (!announced) {
      std::puts("ready");
      std::fflush(stdout);
      announced = true;
    }
  }
}
