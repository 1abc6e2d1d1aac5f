#include "command/download_progress.hpp"

#include <charconv>
#include <string_view>

namespace velloran {

namespace {

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char k_hex[] = "0123456789abcdef";
  out.push_back('"');
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    switch (b) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (b < 0x20) {
          out += "\\u00";
          out.push_back(k_hex[b >> 4]);
          out.push_back(k_hex[b & 0xF]);
        } else {
          // Everything else, U+2028/U+2029 and U+007F included, goes as its bytes.
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

void append_number(std::string& out, std::uint64_t n) {
  char digits[20];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n);
  (void)ec;  // 20 digits always suffice for 64 bits
  out.append(digits, end);
}

}  // namespace

std::string write_download_progress(const DownloadProgress& progress) {
  std::string out;
  out.reserve(progress.fileId.size() + 64);
  out += "{\"fileId\":";
  append_json_string(out, progress.fileId);
  out += ",\"downloaded\":";
  append_number(out, progress.downloaded);
  out += ",\"total\":";
  append_number(out, progress.total);
  out.push_back('}');
  return out;
}

}  // namespace velloran
