#include "context/embedded_assets.hpp"

#include <brotli/decode.h>

namespace velloran {

std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stream) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) throw std::bad_alloc();
  std::vector<std::uint8_t> out;
  out.reserve(stream.size());
  const std::uint8_t* next_in = stream.data();
  std::size_t avail_in = stream.size();
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t avail_out = 0;
    r = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, nullptr, nullptr);
    const std::uint8_t* chunk = nullptr;
    std::size_t size = 0;
    while ((chunk = BrotliDecoderTakeOutput(state, &size)) != nullptr && size > 0) {
      out.insert(out.end(), chunk, chunk + size);
      size = 0;
    }
  }
  BrotliDecoderDestroyInstance(state);
  // NEEDS_MORE_INPUT with all input used means the stream was cut short;
  // bytes left over after the end are damage too.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
  return out;
}

std::string asset_key(std::string_view path) {
  if (!path.empty() && path.front() == '/') return std::string(path);
  std::string key(1, '/');
  key.append(path);
  return key;
}

std::string_view asset_mime_type(std::string_view key) {
  const auto dot = key.rfind('.');
  const auto slash = key.rfind('/');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  const std::string_view ext = key.substr(dot + 1);
  if (ext == "html" || ext == "htm") return "text/html";
  if (ext == "js" || ext == "mjs") return "text/javascript";
  if (ext == "css") return "text/css";
  if (ext == "json") return "application/json";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "png") return "image/png";
  if (ext == "ico") return "image/vnd.microsoft.icon";
  return "application/octet-stream";
}

void EmbeddedAssetTable::prepare_assets(const shell::ShellHandle&) {}

std::optional<Asset> EmbeddedAssetTable::get_asset(std::string_view key) const {
  const auto* entry = m_files.find(key);
  if (entry == nullptr) return std::nullopt;
  auto bytes = brotli_decode(entry->second);
  if (!bytes) return std::nullopt;
  return Asset{std::move(*bytes), asset_mime_type(entry->first)};
}

std::vector<StoredAsset> EmbeddedAssetTable::list_assets() const {
  return {m_files.entries.begin(), m_files.entries.end()};
}

std::vector<CspHash> EmbeddedAssetTable::asset_csp_hashes(std::string_view page_key) const {
  std::vector<CspHash> out(m_global_csp.begin(), m_global_csp.end());
  if (const auto* page = m_page_csp.find(page_key)) {
    out.insert(out.end(), page->second.begin(), page->second.end());
  }
  return out;
}

std::unique_ptr<AssetProvider> make_embedded_asset_table() {
  const PhfMap<std::span<const std::uint8_t>> files = embedded_file_map();
  // No page carries CSP hashes: an empty map under the same hash key.
  const PhfMap<std::span<const CspHash>> page_csp{{}, {}, files.hash_key};
  return std::make_unique<EmbeddedAssetTable>(files, std::span<const CspHash>{}, page_csp);
}

}  // namespace velloran
