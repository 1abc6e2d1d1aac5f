#include "url_host.hpp"

#include <unicode/uidna.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <memory>

#include "url_encode.hpp"

namespace shell::url_detail {
namespace {

bool is_forbidden_host_byte(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_byte(unsigned char c) {
  return is_forbidden_host_byte(c) || c < 0x20 || c == '%' || c == 0x7f;
}

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

// Values above this are all equally out of range; saturating keeps the
// arithmetic from overflowing on long digit runs.
constexpr std::uint64_t kIpv4Saturate = std::uint64_t{1} << 40;

bool parse_ipv4_number(std::string_view s, std::uint64_t& out) {
  if (s.empty()) return false;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  std::uint64_t v = 0;
  for (const char ch : s) {
    const int d = hex_value(static_cast<unsigned char>(ch));
    if (d < 0 || d >= radix) return false;
    v = v * radix + d;
    if (v > kIpv4Saturate) v = kIpv4Saturate;
  }
  out = v;
  return true;
}

bool ends_in_a_number(std::string_view s) {
  if (s.empty()) return false;
  if (s.back() == '.') s.remove_suffix(1);
  const std::size_t dot = s.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? s : s.substr(dot + 1);
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  std::uint64_t ignored;
  return parse_ipv4_number(last, ignored);
}

const char* parse_ipv4(std::string_view s, std::uint32_t& out) {
  if (!s.empty() && s.back() == '.') s.remove_suffix(1);
  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  for (;;) {
    const std::size_t dot = s.find('.');
    const std::string_view part = s.substr(0, dot);
    if (count == 4) return "IPv4-too-many-parts";
    if (!parse_ipv4_number(part, numbers[count])) return "IPv4-non-numeric-part";
    ++count;
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  for (std::size_t i = 0; i + 1 < count; ++i)
    if (numbers[i] > 255) return "IPv4-out-of-range-part";
  if (numbers[count - 1] >= (std::uint64_t{1} << (8 * (5 - count))))
    return "IPv4-out-of-range-part";
  std::uint64_t v = numbers[count - 1];
  for (std::size_t i = 0; i + 1 < count; ++i) v += numbers[i] << (8 * (3 - i));
  out = static_cast<std::uint32_t>(v);
  return nullptr;
}

void append_number(std::string& out, unsigned v, int base) {
  char buf[8];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, base);
  out.append(buf, r.ptr);
}

void serialize_ipv4(std::uint32_t v, std::string& out) {
  out.clear();
  for (int shift = 24; shift >= 0; shift -= 8) {
    append_number(out, (v >> shift) & 0xff, 10);
    if (shift) out.push_back('.');
  }
}

const char* parse_ipv6(std::string_view in, std::array<std::uint16_t, 8>& address) {
  address.fill(0);
  const std::size_t n = in.size();
  std::size_t p = 0;
  int piece = 0;
  int compress = -1;
  auto at = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(in[i]) : -1; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return "IPv6-invalid-compression";
    p += 2;
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return "IPv6-too-many-pieces";
    if (at(p) == ':') {
      if (compress != -1) return "IPv6-multiple-compression";
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && at(p) != -1 && hex_value(static_cast<unsigned char>(at(p))) >= 0) {
      value = value * 16 + hex_value(static_cast<unsigned char>(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return "IPv4-in-IPv6-invalid-code-point";
      p -= length;
      if (piece > 6) return "IPv4-in-IPv6-too-many-pieces";
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4)
            ++p;
          else
            return "IPv4-in-IPv6-invalid-code-point";
        }
        if (at(p) < '0' || at(p) > '9') return "IPv4-in-IPv6-invalid-code-point";
        while (at(p) >= '0' && at(p) <= '9') {
          const int number = at(p) - '0';
          if (ipv4_piece == -1)
            ipv4_piece = number;
          else if (ipv4_piece == 0)
            return "IPv4-in-IPv6-invalid-code-point";
          else
            ipv4_piece = ipv4_piece * 10 + number;
          if (ipv4_piece > 255) return "IPv4-in-IPv6-out-of-range-part";
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return "IPv4-in-IPv6-too-few-parts";
      break;
    } else if (at(p) == ':') {
      ++p;
      if (at(p) == -1) return "IPv6-invalid-code-point";
    } else if (at(p) != -1) {
      return "IPv6-invalid-code-point";
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress != -1) {
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return "IPv6-too-few-pieces";
  }
  return nullptr;
}

void serialize_ipv6(const std::array<std::uint16_t, 8>& a, std::string& out) {
  // The first longest run of two or more zero pieces is compressed.
  int compress = -1, best = 1;
  for (int i = 0; i < 8;) {
    if (a[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && a[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  out.clear();
  out.push_back('[');
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && a[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      out.append(i == 0 ? "::" : ":");
      ignore0 = true;
      continue;
    }
    append_number(out, a[i], 16);
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
}

const char* parse_opaque_host(std::string_view in, std::string& out) {
  for (const char ch : in)
    if (is_forbidden_host_byte(static_cast<unsigned char>(ch))) return "host-invalid-code-point";
  out.clear();
  for (const char ch : in)
    append_encoded(out, static_cast<unsigned char>(ch), EncodeSet::C0Control);
  return nullptr;
}

struct IdnaCloser {
  void operator()(UIDNA* p) const noexcept { uidna_close(p); }
};

// The URL Standard's UTS #46 settings: CheckBidi and CheckJoiners on,
// nontransitional, no STD3 rules. Hyphen and DNS length checks are off, so
// their errors are ignored below. A UTS46 instance may be used concurrently.
const UIDNA* uts46() {
  static const std::unique_ptr<UIDNA, IdnaCloser> idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* p =
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                            UIDNA_NONTRANSITIONAL_TO_UNICODE,
                        &status);
    return std::unique_ptr<UIDNA, IdnaCloser>(U_SUCCESS(status) ? p : nullptr);
  }();
  return idna.get();
}

constexpr std::uint32_t kIgnoredIdnaErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

bool idna_to_ascii(std::string_view domain, std::string& out) {
  const UIDNA* idna = uts46();
  if (!idna || domain.size() > INT32_MAX / 4) return false;
  out.resize(domain.size() * 2 + 64);
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t len =
        uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                               static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<std::size_t>(len));
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~kIgnoredIdnaErrors) != 0) return false;
    out.resize(static_cast<std::size_t>(len));
    return true;
  }
  return false;
}

bool needs_idna(std::string_view domain) {
  for (const char ch : domain)
    if (static_cast<unsigned char>(ch) >= 0x80) return true;
  // A label starting "xn--" must be checked as punycode.
  for (std::size_t start = 0; start <= domain.size();) {
    const std::size_t dot = domain.find('.', start);
    const std::size_t end = dot == std::string_view::npos ? domain.size() : dot;
    if (end - start >= 4 && ascii_lower(domain[start]) == 'x' &&
        ascii_lower(domain[start + 1]) == 'n' && domain[start + 2] == '-' &&
        domain[start + 3] == '-')
      return true;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return false;
}

const char* parse_domain(std::string_view input, std::string& out) {
  std::string decoded;
  std::string_view domain = input;
  if (input.find('%') != std::string_view::npos) {
    decoded.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
      int hi, lo;
      if (input[i] == '%' && i + 2 < input.size() &&
          (hi = hex_value(static_cast<unsigned char>(input[i + 1]))) >= 0 &&
          (lo = hex_value(static_cast<unsigned char>(input[i + 2]))) >= 0) {
        decoded.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
      } else {
        decoded.push_back(input[i]);
      }
    }
    domain = decoded;
  }
  if (needs_idna(domain)) {
    if (!idna_to_ascii(domain, out)) return "domain-to-ASCII";
  } else {
    // For ASCII without punycode labels, UTS #46 with these settings only
    // lowercases; skipping it keeps ordinary hosts fast.
    out.assign(domain);
    for (char& ch : out) ch = ascii_lower(ch);
  }
  if (out.empty()) return "domain-to-ASCII";
  for (const char ch : out)
    if (is_forbidden_domain_byte(static_cast<unsigned char>(ch)))
      return "domain-invalid-code-point";
  if (ends_in_a_number(out)) {
    std::uint32_t v;
    if (const char* e = parse_ipv4(out, v)) return e;
    serialize_ipv4(v, out);
  }
  return nullptr;
}

}  // namespace

const char* parse_host(std::string_view input, bool special, std::string& out) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return "IPv6-unclosed";
    std::array<std::uint16_t, 8> address;
    if (const char* e = parse_ipv6(input.substr(1, input.size() - 2), address)) return e;
    serialize_ipv6(address, out);
    return nullptr;
  }
  if (!special) return parse_opaque_host(input, out);
  return parse_domain(input, out);
}

}  // namespace shell::url_detail
