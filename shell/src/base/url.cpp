// Our own parser: the URL libraries at hand (curl's, GLib's) follow RFC 3986,
// which differs from the WHATWG URL Standard that pages and servers expect on
// hosts, dot segments, backslashes and percent-encoding.

#include "shell/url.hpp"

#include <charconv>
#include <cstdint>
#include <limits>
#include <new>

#include "shell/text.hpp"
#include "url_encode.hpp"
#include "url_host.hpp"

namespace shell {

using url_detail::append_encoded;
using url_detail::EncodeSet;

namespace {

enum SchemeKind : std::uint8_t { kNotSpecial = 0, kHttp, kHttps, kWs, kWss, kFtp, kFile };

SchemeKind classify_scheme(std::string_view s) {
  if (s == "http") return kHttp;
  if (s == "https") return kHttps;
  if (s == "ws") return kWs;
  if (s == "wss") return kWss;
  if (s == "ftp") return kFtp;
  if (s == "file") return kFile;
  return kNotSpecial;
}

std::optional<std::uint16_t> default_port(std::uint8_t kind) {
  switch (kind) {
    case kHttp:
    case kWs:
      return 80;
    case kHttps:
    case kWss:
      return 443;
    case kFtp:
      return 21;
    default:
      return std::nullopt;
  }
}

enum class State : std::uint8_t {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

constexpr int kEof = -1;

bool is_alpha(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(int c) {
  return c >= '0' && c <= '9';
}
char to_lower(int c) {
  return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
}

bool is_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && s[1] == ':';
}
bool starts_with_drive_letter(std::string_view s) {
  return s.size() >= 2 && is_drive_letter(s.substr(0, 2)) &&
         (s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#');
}

bool iequals_2e(std::string_view s) {
  return s.size() == 3 && s[0] == '%' && s[1] == '2' && (s[2] == 'e' || s[2] == 'E');
}
bool is_single_dot(std::string_view s) {
  return s == "." || iequals_2e(s);
}
bool is_double_dot(std::string_view s) {
  if (s == "..") return true;
  if (s.size() == 4)
    return (s[0] == '.' && iequals_2e(s.substr(1))) || (s[3] == '.' && iequals_2e(s.substr(0, 3)));
  return s.size() == 6 && iequals_2e(s.substr(0, 3)) && iequals_2e(s.substr(3));
}

bool is_tab_or_newline(char c) {
  return c == '\t' || c == '\n' || c == '\r';
}

// True when the input holds a tab or newline to drop or ill-formed UTF-8.
bool needs_cleaning(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      if (is_tab_or_newline(s[i])) return true;
      ++i;
      continue;
    }
    const Utf8Step step = decode_utf8(s, i);
    if (!step.well_formed) return true;
    i += step.length;
  }
  return false;
}

// Input is UTF-8; ill-formed sequences become U+FFFD as a UTF-8 decoder would
// make them, so they are encoded as "%EF%BF%BD" rather than passed on raw.
void clean_input(std::string_view s, std::string& out) {
  out.reserve(s.size() + 8);
  for (std::size_t i = 0; i < s.size();) {
    if (is_tab_or_newline(s[i])) {
      ++i;
      continue;
    }
    const Utf8Step step = decode_utf8(s, i);
    if (step.well_formed) {
      out.append(s.substr(i, step.length));
    } else {
      out.append("\xEF\xBF\xBD");
    }
    i += step.length;
  }
}

bool is_c0_or_space(char c) {
  return static_cast<unsigned char>(c) <= 0x20;
}

}  // namespace

// The URL record while it is parsed. One lives per thread and is reused, so
// its strings keep their capacity and a parse allocates little beyond href.
struct UrlParser {
  std::string scheme;
  std::uint8_t kind = kNotSpecial;
  std::string username, password;
  bool has_host = false;
  std::string host;
  std::optional<std::uint16_t> port;
  // A non-opaque path holds each segment behind a '/': "" is the empty path,
  // "/" the path of one empty segment.
  std::string path;
  bool opaque = false;
  bool has_query = false;
  std::string query;
  bool has_fragment = false;
  std::string fragment;
  std::string cleaned;

  void reset() {
    scheme.clear();
    kind = kNotSpecial;
    username.clear();
    password.clear();
    has_host = false;
    host.clear();
    port.reset();
    path.clear();
    opaque = false;
    has_query = false;
    query.clear();
    has_fragment = false;
    fragment.clear();
    cleaned.clear();
  }

  // Keeps a thread's scratch small after an unusually long URL.
  void trim_capacity() {
    constexpr std::size_t kKeep = 64 * 1024;
    for (std::string* s : {&path, &query, &fragment, &cleaned, &username, &password, &host})
      if (s->capacity() > kKeep) std::string().swap(*s);
  }

  bool special() const { return kind != kNotSpecial; }

  void copy_scheme(const Url& b) {
    scheme.assign(b.scheme());
    kind = b.m_scheme_kind;
  }
  void copy_authority(const Url& b) {
    username.assign(b.username());
    password.assign(b.password());
    has_host = b.m_has_host;
    host.assign(b.host());
    port = b.m_port;
  }
  void copy_query(const Url& b) {
    has_query = b.m_has_query;
    query.assign(b.query().value_or(std::string_view{}));
  }
  void start_query() {
    has_query = true;
    query.clear();
  }
  void start_fragment() {
    has_fragment = true;
    fragment.clear();
  }
  // '?' opens the query and '#' the fragment, each moving to its state;
  // false for any other code point.
  bool start_query_or_fragment(int c, State& state) {
    if (c == '?') {
      start_query();
      state = State::Query;
      return true;
    }
    if (c == '#') {
      start_fragment();
      state = State::Fragment;
      return true;
    }
    return false;
  }

  void shorten_path() {
    if (path.empty()) return;
    const std::size_t last = path.rfind('/');
    if (kind == kFile && last == 0 && is_normalized_drive_letter(std::string_view(path).substr(1)))
      return;
    path.resize(last);
  }

  const char* run(std::string_view in, const Url* base);
  const char* build(Url& url) const;
};

const char* UrlParser::run(std::string_view in, const Url* base) {
  constexpr std::size_t kNoSegment = std::string::npos;
  const auto n = static_cast<std::ptrdiff_t>(in.size());
  State state = State::SchemeStart;
  std::ptrdiff_t p = 0;
  std::ptrdiff_t buf_start = 0;  // start of the buffer in the input, for the states that read one
  std::size_t seg_start = kNoSegment;  // start of the path segment being read, inside `path`
  bool at_sign_seen = false, password_token_seen = false, inside_brackets = false;
  auto rest = [&](std::ptrdiff_t from) { return in.substr(static_cast<std::size_t>(from)); };
  auto at = [&](std::ptrdiff_t i) { return i < n ? static_cast<unsigned char>(in[i]) : kEof; };
  // Appends the byte at p, encoded if need be, or the whole run of bytes from
  // p that need no encoding and end nothing; leaves p on the run's last byte.
  // '?' and '#' are in every set used here, so only a path needs extra stops.
  auto append_run = [&](std::string& out, std::ptrdiff_t& from, EncodeSet set, bool in_path) {
    const auto first = static_cast<unsigned char>(in[from]);
    if (url_detail::in_encode_set(first, set)) {
      append_encoded(out, first, set);
      return;
    }
    std::ptrdiff_t end = from + 1;
    while (end < n) {
      const auto b = static_cast<unsigned char>(in[end]);
      if (url_detail::in_encode_set(b, set) || (in_path && (b == '/' || (special() && b == '\\'))))
        break;
      ++end;
    }
    out.append(in.data() + from, static_cast<std::size_t>(end - from));
    from = end - 1;
  };
  auto buffer = [&](std::ptrdiff_t end) {
    return in.substr(static_cast<std::size_t>(buf_start),
                     static_cast<std::size_t>(end - buf_start));
  };

  for (;;) {
    const int c = at(p);
    switch (state) {
      case State::SchemeStart:
        if (is_alpha(c)) {
          scheme.push_back(to_lower(c));
          state = State::Scheme;
        } else {
          state = State::NoScheme;
          --p;
        }
        break;

      case State::Scheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          scheme.push_back(to_lower(c));
        } else if (c == ':') {
          kind = classify_scheme(scheme);
          if (kind == kFile) {
            state = State::File;
          } else if (special() && base && base->scheme() == scheme) {
            state = State::SpecialRelativeOrAuthority;
          } else if (special()) {
            state = State::SpecialAuthoritySlashes;
          } else if (at(p + 1) == '/') {
            state = State::PathOrAuthority;
            ++p;
          } else {
            opaque = true;
            state = State::OpaquePath;
          }
        } else {
          scheme.clear();
          state = State::NoScheme;
          p = -1;
        }
        break;

      case State::NoScheme:
        if (!base || (base->m_opaque_path && c != '#')) return "missing-scheme-non-relative-URL";
        if (base->m_opaque_path) {
          copy_scheme(*base);
          path.assign(base->pathname());
          opaque = true;
          copy_query(*base);
          start_fragment();
          state = State::Fragment;
        } else if (base->m_scheme_kind != kFile) {
          state = State::Relative;
          --p;
        } else {
          state = State::File;
          --p;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        if (c == '/' && at(p + 1) == '/') {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::Relative;
          --p;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
          buf_start = p + 1;
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::Relative:
        copy_scheme(*base);
        if (c == '/' || (special() && c == '\\')) {
          state = State::RelativeSlash;
        } else {
          copy_authority(*base);
          path.assign(base->pathname());
          copy_query(*base);
          if (!start_query_or_fragment(c, state) && c != kEof) {
            has_query = false;
            query.clear();
            shorten_path();
            state = State::Path;
            --p;
          }
        }
        break;

      case State::RelativeSlash:
        if (special() && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
          buf_start = p + 1;
        } else {
          copy_authority(*base);
          state = State::Path;
          --p;
        }
        break;

      case State::SpecialAuthoritySlashes:
        state = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && at(p + 1) == '/')
          ++p;
        else
          --p;
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          buf_start = p;
          --p;
        }
        break;

      case State::Authority:
        if (c == '@') {
          if (at_sign_seen) (password_token_seen ? password : username).append("%40");
          at_sign_seen = true;
          for (const char ch : buffer(p)) {
            if (ch == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_encoded(password_token_seen ? password : username,
                           static_cast<unsigned char>(ch), EncodeSet::Userinfo);
          }
          buf_start = p + 1;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (at_sign_seen && buf_start == p) return "host-missing";
          p = buf_start - 1;
          state = State::Host;
        }
        break;

      case State::Host:
        if (c == ':' && !inside_brackets) {
          if (buf_start == p) return "host-missing";
          if (const char* e = url_detail::parse_host(buffer(p), special(), host)) return e;
          has_host = true;
          state = State::Port;
          buf_start = p + 1;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (special() && buf_start == p) return "host-missing";
          if (const char* e = url_detail::parse_host(buffer(p), special(), host)) return e;
          has_host = true;
          state = State::PathStart;
          --p;
        } else if (c == '[') {
          inside_brackets = true;
        } else if (c == ']') {
          inside_brackets = false;
        }
        break;

      case State::Port:
        if (is_digit(c)) break;
        if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (buf_start != p) {
            std::uint32_t value = 0;
            for (const char d : buffer(p)) {
              value = value * 10 + static_cast<std::uint32_t>(d - '0');
              if (value > 65535) return "port-out-of-range";
            }
            port = static_cast<std::uint16_t>(value);
            if (port == default_port(kind)) port.reset();
          }
          state = State::PathStart;
          --p;
        } else {
          return "port-invalid";
        }
        break;

      case State::File:
        scheme.assign("file");
        kind = kFile;
        has_host = true;
        host.clear();
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base && base->m_scheme_kind == kFile) {
          has_host = base->m_has_host;
          host.assign(base->host());
          path.assign(base->pathname());
          copy_query(*base);
          if (!start_query_or_fragment(c, state) && c != kEof) {
            has_query = false;
            query.clear();
            if (!starts_with_drive_letter(rest(p)))
              shorten_path();
            else
              path.clear();
            state = State::Path;
            --p;
          }
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
          buf_start = p + 1;
        } else {
          if (base && base->m_scheme_kind == kFile) {
            has_host = base->m_has_host;
            host.assign(base->host());
            const std::string_view base_path = base->pathname();
            const std::string_view first = base_path.substr(1, base_path.find('/', 1) - 1);
            if (!starts_with_drive_letter(rest(p)) && !base_path.empty() &&
                is_normalized_drive_letter(first)) {
              path.push_back('/');
              path.append(first);
            }
          }
          state = State::Path;
          --p;
        }
        break;

      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          const std::string_view buf = buffer(p);
          --p;
          if (is_drive_letter(buf)) {
            // "file://C:/" reads the drive letter as the first path segment.
            path.assign("/");
            seg_start = 1;
            path.append(buf);
            state = State::Path;
          } else {
            if (!buf.empty()) {
              if (const char* e = url_detail::parse_host(buf, true, host)) return e;
              if (host == "localhost") host.clear();
            }
            state = State::PathStart;
          }
        }
        break;

      case State::PathStart:
        if (special()) {
          state = State::Path;
          if (c != '/' && c != '\\') --p;
        } else if (!start_query_or_fragment(c, state) && c != kEof) {
          state = State::Path;
          if (c != '/') --p;
        }
        break;

      case State::Path: {
        if (seg_start == kNoSegment) {
          path.push_back('/');
          seg_start = path.size();
        }
        const bool slash = c == '/' || (special() && c == '\\');
        if (slash || c == kEof || c == '?' || c == '#') {
          const std::string_view seg = std::string_view(path).substr(seg_start);
          if (is_double_dot(seg)) {
            path.resize(seg_start - 1);
            shorten_path();
            if (!slash) path.push_back('/');
          } else if (is_single_dot(seg)) {
            path.resize(seg_start - 1);
            if (!slash) path.push_back('/');
          } else if (kind == kFile && seg_start == 1 && is_drive_letter(seg)) {
            path[seg_start + 1] = ':';
          }
          seg_start = kNoSegment;
          start_query_or_fragment(c, state);
        } else {
          append_run(path, p, EncodeSet::Path, true);
        }
        break;
      }

      case State::OpaquePath:
        if (start_query_or_fragment(c, state)) {
          // Nothing more for this code point.
        } else if (c == ' ') {
          // A space just before the query or fragment is encoded so that it
          // survives when they are removed.
          const int next = at(p + 1);
          path.append(next == '?' || next == '#' ? "%20" : " ");
        } else if (c != kEof) {
          append_encoded(path, static_cast<unsigned char>(c), EncodeSet::C0Control);
        }
        break;

      case State::Query:
        if (c == '#') {
          start_fragment();
          state = State::Fragment;
        } else if (c != kEof) {
          append_run(query, p, special() ? EncodeSet::SpecialQuery : EncodeSet::Query, false);
        }
        break;

      case State::Fragment:
        if (c != kEof) append_run(fragment, p, EncodeSet::Fragment, false);
        break;
    }
    if (p >= n) break;
    ++p;
  }
  return nullptr;
}

const char* UrlParser::build(Url& url) const {
  std::string& h = url.m_href;
  const std::size_t size = scheme.size() + 1 + 2 + username.size() + 1 + password.size() + 1 +
                           host.size() + 6 + 2 + path.size() + 1 + query.size() + 1 +
                           fragment.size();
  if (size > std::numeric_limits<std::uint32_t>::max()) return "too-long";
  h.reserve(size);
  auto mark = [&h] { return static_cast<std::uint32_t>(h.size()); };
  h.append(scheme);
  url.m_scheme_end = mark();
  h.push_back(':');
  if (has_host) {
    h.append("//");
    url.m_username_start = mark();
    h.append(username);
    url.m_username_end = url.m_password_start = url.m_password_end = mark();
    if (!password.empty()) {
      h.push_back(':');
      url.m_password_start = mark();
      h.append(password);
      url.m_password_end = mark();
    }
    if (!username.empty() || !password.empty()) h.push_back('@');
    url.m_host_start = mark();
    h.append(host);
    url.m_host_end = mark();
    if (port) {
      char buf[8];
      const auto r = std::to_chars(buf, buf + sizeof buf, *port);
      h.push_back(':');
      h.append(buf, r.ptr);
    }
  } else {
    url.m_username_start = url.m_username_end = url.m_password_start = url.m_password_end =
        url.m_host_start = url.m_host_end = mark();
    // Without the "/." a path starting with an empty segment would read back as a host.
    if (!opaque && path.size() > 1 && path[0] == '/' && path[1] == '/') h.append("/.");
  }
  url.m_path_start = mark();
  h.append(path);
  url.m_path_end = mark();
  if (has_query) {
    h.push_back('?');
    h.append(query);
  }
  url.m_query_end = mark();
  if (has_fragment) {
    h.push_back('#');
    h.append(fragment);
  }
  url.m_port = port;
  url.m_scheme_kind = kind;
  url.m_has_host = has_host;
  url.m_opaque_path = opaque;
  url.m_has_query = has_query;
  url.m_has_fragment = has_fragment;
  return nullptr;
}

Result<Url> parse_url(std::string_view input, const Url* base) {
  try {
    thread_local UrlParser parser;
    parser.reset();
    std::size_t b = 0, e = input.size();
    while (b < e && is_c0_or_space(input[b])) ++b;
    while (e > b && is_c0_or_space(input[e - 1])) --e;
    std::string_view in = input.substr(b, e - b);
    if (needs_cleaning(in)) {
      clean_input(in, parser.cleaned);
      in = parser.cleaned;
    }
    const char* error = parser.run(in, base);
    Url url;
    if (!error) error = parser.build(url);
    parser.trim_capacity();
    if (error) return make_error(std::string("invalid URL: ") + error);
    return url;
  } catch (const std::bad_alloc&) {
    return make_error("invalid URL: out of memory");
  }
}

std::string_view Url::scheme() const {
  return std::string_view(m_href).substr(0, m_scheme_end);
}

std::string_view Url::username() const {
  return std::string_view(m_href).substr(m_username_start, m_username_end - m_username_start);
}

std::string_view Url::password() const {
  return std::string_view(m_href).substr(m_password_start, m_password_end - m_password_start);
}

bool Url::has_host() const {
  return m_has_host;
}

std::string_view Url::host() const {
  return std::string_view(m_href).substr(m_host_start, m_host_end - m_host_start);
}

std::optional<std::uint16_t> Url::port() const {
  return m_port;
}

std::optional<std::uint16_t> Url::port_or_default() const {
  return m_port ? m_port : default_port(m_scheme_kind);
}

std::string_view Url::pathname() const {
  return std::string_view(m_href).substr(m_path_start, m_path_end - m_path_start);
}

bool Url::has_opaque_path() const {
  return m_opaque_path;
}

std::optional<std::string_view> Url::query() const {
  if (!m_has_query) return std::nullopt;
  return std::string_view(m_href).substr(m_path_end + 1, m_query_end - m_path_end - 1);
}

std::optional<std::string_view> Url::fragment() const {
  if (!m_has_fragment) return std::nullopt;
  return std::string_view(m_href).substr(m_query_end + 1);
}

bool Url::is_special() const {
  return m_scheme_kind != kNotSpecial;
}

UrlOrigin Url::origin() const {
  switch (m_scheme_kind) {
    case kHttp:
    case kHttps:
    case kWs:
    case kWss:
    case kFtp: {
      UrlOrigin o;
      o.opaque = false;
      o.scheme.assign(scheme());
      o.host.assign(host());
      o.port = m_port;
      return o;
    }
    case kFile:
      return UrlOrigin{};
    default:
      break;
  }
  if (scheme() == "blob") {
    // A blob URL has the origin of the URL it wraps, when that is http(s).
    auto inner = parse_url(pathname());
    if (inner && (inner->m_scheme_kind == kHttp || inner->m_scheme_kind == kHttps))
      return inner->origin();
  }
  return UrlOrigin{};
}

std::string UrlOrigin::serialize() const {
  if (opaque) return "null";
  std::string out;
  out.reserve(scheme.size() + 3 + host.size() + 6);
  out.append(scheme).append("://").append(host);
  if (port) {
    char buf[8];
    const auto r = std::to_chars(buf, buf + sizeof buf, *port);
    out.push_back(':');
    out.append(buf, r.ptr);
  }
  return out;
}

}  // namespace shell
