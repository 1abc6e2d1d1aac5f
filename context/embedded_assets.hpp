#pragma once
// The built-in page files: Brotli streams in constant data, found by path
// through a perfect hash worked out when the program is built.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "context/siphash.hpp"

namespace shell {
class ShellHandle;
}

namespace velloran {

// A perfect-hash map over constant data. Lookup: SipHash-1-3/128 of the key
// keyed (0, hash_key); see phf_slot().
template <class V>
struct PhfMap {
  std::span<const DisplacementPair> displacements;
  std::span<const std::pair<std::string_view, V>> entries;
  std::uint64_t hash_key = 0;

  const std::pair<std::string_view, V>* find(std::string_view key) const {
    if (displacements.empty() || entries.empty()) return nullptr;
    const auto& e = entries[phf_slot(key, hash_key, displacements.data(), displacements.size(),
                                     entries.size())];
    return e.first == key ? &e : nullptr;
  }
};

struct CspHash {
  enum class Directive : std::uint8_t { Script, Style } directive;
  std::string_view source;  // e.g. "'sha256-...'"
};

// One decoded page file.
struct Asset {
  std::vector<std::uint8_t> bytes;
  std::string_view mime_type;  // from the key's extension
};

using StoredAsset = std::pair<std::string_view, std::span<const std::uint8_t>>;

// The four operations through which the shell reads the page files.
// Every operation may run on any thread at the same time.
class AssetProvider {
 public:
  virtual ~AssetProvider() = default;
  // Main thread, once when the loop is ready. Does nothing here.
  virtual void prepare_assets(const shell::ShellHandle& app) = 0;
  // `key` is a path beginning with "/" ("/index.html"); see asset_key().
  // The whole decoded file, owned by the caller, or none when no entry has
  // the key or its stream does not decode.
  virtual std::optional<Asset> get_asset(std::string_view key) const = 0;
  // (key, stored Brotli stream) in slot order, borrowed from the table.
  virtual std::vector<StoredAsset> list_assets() const = 0;
  // Global CSP hashes, then those of the page, borrowed from the table.
  virtual std::vector<CspHash> asset_csp_hashes(std::string_view page_key) const = 0;
};

class EmbeddedAssetTable final : public AssetProvider {
 public:
  EmbeddedAssetTable(PhfMap<std::span<const std::uint8_t>> files,
                     std::span<const CspHash> global_csp_hashes,
                     PhfMap<std::span<const CspHash>> page_csp_hashes)
      : m_files(files), m_global_csp(global_csp_hashes), m_page_csp(page_csp_hashes) {}

  void prepare_assets(const shell::ShellHandle& app) override;
  std::optional<Asset> get_asset(std::string_view key) const override;
  std::vector<StoredAsset> list_assets() const override;
  std::vector<CspHash> asset_csp_hashes(std::string_view page_key) const override;

 private:
  PhfMap<std::span<const std::uint8_t>> m_files;
  std::span<const CspHash> m_global_csp;
  PhfMap<std::span<const CspHash>> m_page_csp;
};

// The compiled-in file map (generated from frontend/ when the program is built).
PhfMap<std::span<const std::uint8_t>> embedded_file_map();

// Any thread. The table of the built-in page files.
std::unique_ptr<AssetProvider> make_embedded_asset_table();

// A request path as a key: "/" in front when missing, nothing else changed.
std::string asset_key(std::string_view path);

// MIME type by the key's extension ("text/html", "text/javascript", ...).
std::string_view asset_mime_type(std::string_view key);

// A whole Brotli stream decoded, or none when it is damaged or cut short.
std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stream);

}  // namespace velloran
