// Build-time generator of the embedded asset table: compresses each page
// file with Brotli and finds a perfect hash for the keys under the lookup
// rule of context/siphash.hpp (phf_slot). Writes one C++ source file.
//
//   asset_table_gen OUT.cpp DIR FILE...
// Each FILE (relative to DIR) becomes the key "/" FILE.

#include <brotli/encode.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "siphash.hpp"

namespace {

using velloran::DisplacementPair;

struct Entry {
  std::string key;
  std::vector<std::uint8_t> stored;
};

std::optional<std::vector<std::uint8_t>> compress(const std::string& data) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(data.size()) + 64);
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                             out.data())) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

struct Layout {
  std::uint64_t hash_key = 0;
  std::vector<DisplacementPair> pairs;
  std::vector<std::size_t> slot_of;  // entry index -> slot
};

// One attempt under `hash_key`: buckets by the high half of the first word,
// largest bucket first, each given the first (d1, d2) that puts all its keys
// in free slots of their own.
std::optional<Layout> try_layout(const std::vector<Entry>& entries, std::uint64_t hash_key) {
  const std::size_t n = entries.size();
  const std::size_t bucket_count = (n + 4) / 5;
  std::vector<std::vector<std::size_t>> buckets(bucket_count);
  for (std::size_t i = 0; i < n; ++i) {
    const auto h = velloran::siphash128<1, 3>(0, hash_key, entries[i].key);
    buckets[static_cast<std::uint32_t>(h.first >> 32) % bucket_count].push_back(i);
  }
  std::vector<std::size_t> order(bucket_count);
  for (std::size_t b = 0; b < bucket_count; ++b) order[b] = b;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return buckets[a].size() > buckets[b].size();
  });

  Layout layout{hash_key, std::vector<DisplacementPair>(bucket_count), std::vector<std::size_t>(n)};
  std::vector<bool> taken(n, false);
  for (std::size_t b : order) {
    bool placed = buckets[b].empty();
    for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
      for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
        layout.pairs[b] = {d1, d2};
        std::set<std::size_t> slots;
        bool ok = true;
        for (std::size_t i : buckets[b]) {
          const std::size_t s =
              velloran::phf_slot(entries[i].key, hash_key, layout.pairs.data(), bucket_count, n);
          ok = ok && !taken[s] && slots.insert(s).second;
          layout.slot_of[i] = s;
        }
        placed = ok;
      }
    }
    if (!placed) return std::nullopt;
    for (std::size_t i : buckets[b]) taken[layout.slot_of[i]] = true;
  }
  return layout;
}

std::uint64_t next_seed(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

void write_bytes(std::ostream& out, const std::vector<std::uint8_t>& bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 16 == 0) out << "\n    ";
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02x,", bytes[i]);
    out << buf;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: asset_table_gen OUT.cpp DIR FILE...\n";
    return 2;
  }
  const std::string out_path = argv[1];
  const std::string dir = argv[2];
  std::vector<Entry> entries;
  std::set<std::string> seen;
  for (int a = 3; a < argc; ++a) {
    const std::string name = argv[a];
    std::ifstream in(dir + "/" + name, std::ios::binary);
    if (!in) {
      std::cerr << "asset_table_gen: cannot read " << dir << "/" << name << "\n";
      return 1;
    }
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto stored = compress(data);
    if (!stored) {
      std::cerr << "asset_table_gen: compression failed for " << name << "\n";
      return 1;
    }
    std::string key = "/" + name;
    if (!seen.insert(key).second) {
      std::cerr << "asset_table_gen: duplicate key " << key << "\n";
      return 1;
    }
    entries.push_back(Entry{key, std::move(*stored)});
  }

  // The first hash key tried is fixed, so the output is reproducible.
  std::uint64_t state = 0x5eed;
  std::uint64_t hash_key = 0xb33780d1db3dcb27ULL;
  std::optional<Layout> layout;
  for (int attempt = 0; attempt < 100000 && !layout; ++attempt) {
    layout = try_layout(entries, hash_key);
    if (!layout) hash_key = next_seed(state);
  }
  if (!layout) {
    std::cerr << "asset_table_gen: no perfect hash found\n";
    return 1;
  }
  std::vector<std::size_t> by_slot(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) by_slot[layout->slot_of[i]] = i;

  std::ostringstream out;
  out << "// Generated by tools/asset_table_gen from frontend/. Do not edit.\n"
      << "#include \"context/embedded_assets.hpp\"\n\nnamespace velloran {\n\nnamespace {\n\n";
  for (std::size_t s = 0; s < by_slot.size(); ++s) {
    const Entry& e = entries[by_slot[s]];
    out << "// " << e.key << "\nconstexpr std::uint8_t k_stream_" << s << "[] = {";
    write_bytes(out, e.stored);
    out << "\n};\n\n";
  }
  out << "constexpr DisplacementPair k_displacements[] = {";
  for (const auto& p : layout->pairs) out << "{" << p.d1 << "u, " << p.d2 << "u}, ";
  out << "};\n\nconst std::pair<std::string_view, std::span<const std::uint8_t>> k_entries[] = {\n";
  for (std::size_t s = 0; s < by_slot.size(); ++s) {
    out << "    {\"" << entries[by_slot[s]].key << "\", k_stream_" << s << "},\n";
  }
  char key_text[32];
  std::snprintf(key_text, sizeof key_text, "0x%016llxULL",
                static_cast<unsigned long long>(layout->hash_key));
  out << "};\n\n}  // namespace\n\nPhfMap<std::span<const std::uint8_t>> embedded_file_map() {\n"
      << "  return {k_displacements, k_entries, " << key_text
      << "};\n}\n\n}  // namespace velloran\n";

  std::ofstream file(out_path, std::ios::binary | std::ios::trunc);
  file << out.str();
  return file ? 0 : 1;
}
