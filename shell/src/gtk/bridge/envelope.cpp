#include "bridge/envelope.hpp"

#include <glib.h>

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

Result<std::vector<std::uint8_t>> bytes_of_base64(const std::string& text) {
  if (!is_base64(text)) return make_error("invalid call: the byte payload is not base64 text");
  if (text.empty()) return std::vector<std::uint8_t>{};
  gsize size = 0;
  guchar* data = g_base64_decode(text.c_str(), &size);
  std::vector<std::uint8_t> out(data, data + size);
  g_free(data);
  return out;
}

// The sizes of the command name and the arguments of an envelope as the
// page's bridge writes it, {"c":"NAME","a":ARGS} or {"c":"NAME","b":"BASE64"};
// text of another shape is all arguments.
struct EnvelopeSizes {
  std::size_t name = 0;
  std::size_t args = 0;
};

EnvelopeSizes envelope_sizes(std::string_view text) {
  constexpr std::string_view head = R"({"c":")";
  const EnvelopeSizes whole{0, text.size()};
  if (!text.starts_with(head) || !text.ends_with('}')) return whole;
  std::size_t end = head.size();
  while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
  if (end >= text.size()) return whole;
  const std::size_t name = end - head.size();
  const std::string_view rest = text.substr(end);
  if (rest.starts_with(R"(","a":)")) return {name, rest.size() - 7};
  if (rest.size() >= 9 && rest.starts_with(R"(","b":")") && rest.ends_with(R"("})")) {
    return {name, rest.size() - 9};
  }
  return whole;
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
  const auto sizes = envelope_sizes(text);
  if (sizes.args > k_max_call_bytes) return make_error(call_too_large_text());
  if (sizes.name > k_max_command_name_bytes) return make_error(command_name_too_long_text());
  // The envelope is one level above the arguments and holds two values more.
  const auto shape = json_text_shape(text);
  if (shape.depth > k_max_argument_depth + 1) return make_error(call_too_deep_text());
  if (shape.values > k_max_argument_values + 2) return make_error(call_too_many_values_text());
  auto replaced = json_text_with_replacements(text);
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
