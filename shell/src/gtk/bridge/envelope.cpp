#include "bridge/envelope.hpp"

#include <glib.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "shell/json_text.hpp"

namespace shell::gtk {

namespace {

bool is_base64(std::string_view text) {
  if (text.size() % 4 != 0) return false;
  // At most two '=', and only at the end.
  std::size_t end = text.size();
  for (int pad = 0; pad < 2 && end > 0 && text[end - 1] == '='; ++pad) --end;
  for (std::size_t i = 0; i < end; ++i) {
    const char c = text[i];
    if (!g_ascii_isalnum(c) && c != '+' && c != '/') return false;
  }
  return true;
}

Result<std::vector<std::uint8_t>> bytes_of_base64(std::string_view text) {
  if (!is_base64(text)) return make_error("invalid call: the byte payload is not base64 text");
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  gint state = 0;
  guint save = 0;
  out.resize(g_base64_decode_step(text.data(), text.size(), out.data(), &state, &save));
  return out;
}

// An envelope as the page's bridge writes it, {"c":"NAME"},
// {"c":"NAME","a":ARGS} or {"c":"NAME","b":"BASE64"}: its name and body as
// they stand in the text. Text of any other shape is Whole.
struct EnvelopeParts {
  enum class Shape : std::uint8_t { Whole, NameOnly, Arguments, Bytes };
  Shape shape = Shape::Whole;
  std::string_view name;  // between its quotes, escapes as written
  std::string_view body;  // ARGS, or BASE64 between its quotes
};

EnvelopeParts envelope_parts(std::string_view text) {
  using Shape = EnvelopeParts::Shape;
  constexpr std::string_view head = R"({"c":")";
  if (!text.starts_with(head) || !text.ends_with('}')) return {};
  std::size_t end = head.size();
  while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
  if (end >= text.size()) return {};
  const std::string_view name = text.substr(head.size(), end - head.size());
  const std::string_view rest = text.substr(end);
  if (rest == R"("})") return {Shape::NameOnly, name, {}};
  if (rest.starts_with(R"(","a":)"))
    return {Shape::Arguments, name, rest.substr(6, rest.size() - 7)};
  if (rest.size() >= 9 && rest.starts_with(R"(","b":")") && rest.ends_with(R"("})")) {
    return {Shape::Bytes, name, rest.substr(7, rest.size() - 9)};
  }
  return {};
}

// The sizes the bounds count: the command name and the arguments of the
// page's bridge's shapes; any other text counts whole, as arguments.
struct EnvelopeSizes {
  std::size_t name = 0;
  std::size_t args = 0;
};

EnvelopeSizes envelope_sizes(std::string_view text, const EnvelopeParts& parts) {
  if (parts.shape == EnvelopeParts::Shape::Whole) return {0, text.size()};
  return {parts.name.size(), parts.body.size()};
}

// Whether the text between a JSON string's quotes reads as the bytes it is
// written with: printable ASCII, no quotation mark, no escape.
bool reads_as_written(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; });
}

// The call read from its parts alone, without a tree of the envelope: what
// parsing it whole gives, or none when that is not certain (a name or base64
// text that may not read as written, arguments that are not one JSON value,
// which may hide another member after them).
std::optional<Result<CallEnvelope>> read_plain(const EnvelopeParts& parts) {
  using Shape = EnvelopeParts::Shape;
  if (parts.shape == Shape::Whole || !reads_as_written(parts.name)) return std::nullopt;
  CallEnvelope call{std::string(parts.name), nlohmann::json::object(), std::nullopt};
  if (parts.shape == Shape::Bytes) {
    if (!reads_as_written(parts.body)) return std::nullopt;
    auto data = bytes_of_base64(parts.body);
    if (!data) return Result<CallEnvelope>(std::move(data).take_error());
    call.args = std::move(*data);
  } else if (parts.shape == Shape::Arguments && parts.body != "{}") {
    auto args = nlohmann::json::parse(parts.body, nullptr, false);
    if (args.is_discarded()) return std::nullopt;
    call.args = std::move(args);
  }
  return Result<CallEnvelope>(std::move(call));
}

}  // namespace

std::string call_too_large_text() {
  return "invalid call: the arguments take more than " + std::to_string(k_max_call_bytes) +
         " bytes as JSON text";
}

std::string command_name_too_long_text() {
  return "invalid call: the command name takes more than " +
         std::to_string(k_max_command_name_bytes) + " bytes";
}

std::string call_too_deep_text() {
  return "invalid call: the arguments nest deeper than " + std::to_string(k_max_argument_depth) +
         " levels";
}

std::string call_too_many_values_text() {
  return "invalid call: the arguments hold more than " + std::to_string(k_max_argument_values) +
         " values";
}

Result<CallEnvelope> read_call_envelope(std::string_view text) {
  const auto parts = envelope_parts(text);
  const auto sizes = envelope_sizes(text, parts);
  if (sizes.args > k_max_call_bytes) return make_error(call_too_large_text());
  if (sizes.name > k_max_command_name_bytes) return make_error(command_name_too_long_text());
  // The envelope is one level above the arguments and holds two values more.
  const auto shape = json_text_shape(text);
  if (shape.depth > k_max_argument_depth + 1) return make_error(call_too_deep_text());
  if (shape.values > k_max_argument_values + 2) return make_error(call_too_many_values_text());
  auto replaced = json_text_with_replacements(text);
  if (!replaced) {
    if (auto plain = read_plain(parts)) return std::move(*plain);
  }
  auto parsed =
      nlohmann::json::parse(replaced ? std::string_view(*replaced) : text, nullptr, false);
  const auto name = parsed.is_object() ? parsed.find("c") : parsed.end();
  if (name == parsed.end() || !name->is_string()) {
    return make_error("invalid call: the message is not a command call");
  }
  CallEnvelope call{std::move(name->get_ref<std::string&>()), nlohmann::json::object(),
                    std::move(replaced)};
  if (const auto bytes = parsed.find("b"); bytes != parsed.end()) {
    if (!bytes->is_string()) return make_error("invalid call: the byte payload is not base64 text");
    auto data = bytes_of_base64(bytes->get_ref<const std::string&>());
    if (!data) return std::move(data).take_error();
    call.args = std::move(*data);
  } else if (const auto args = parsed.find("a"); args != parsed.end()) {
    call.args = std::move(*args);
  }
  return call;
}

}  // namespace shell::gtk
