// One call's envelope as the bridge reads it: the bounds on its size and its
// nesting, checked before it is parsed, and what it gives the command.

#include "bridge/envelope.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using nlohmann::json;
using shell::k_max_argument_depth;
using shell::k_max_argument_values;
using shell::k_max_call_bytes;
using shell::gtk::call_too_deep_text;
using shell::gtk::call_too_large_text;
using shell::gtk::call_too_many_values_text;
using shell::gtk::read_call_envelope;

// {"c":"find_port","a":{"v":<levels - 1 nested arrays>}}: arguments `levels` deep.
std::string with_depth(std::size_t levels) {
  const std::size_t arrays = levels - 1;
  return R"({"c":"find_port","a":{"v":)" + std::string(arrays, '[') + std::string(arrays, ']') +
         "}}";
}

// {"c":"find_port","a":{"v":[0,...]}}: arguments of `values` values as the
// bound counts them (the object, its member, the list's elements).
std::string with_values(std::size_t values) {
  std::string zeros;
  zeros.reserve(2 * values);
  for (std::size_t i = 0; i + 2 < values; ++i) zeros += i ? ",0" : "0";
  return R"({"c":"find_port","a":{"v":[)" + zeros + "]}}";
}

// A call to get_env_var whose arguments take exactly `size` bytes.
std::string of_size(std::size_t size) {
  const std::string head = R"({"name":")";
  const std::string tail = R"("})";
  return R"({"c":"get_env_var","a":)" + head + std::string(size - head.size() - tail.size(), 'x') +
         tail + "}";
}

// A call whose byte payload takes exactly `size` bytes of base64 text.
std::string of_base64_size(std::size_t size) {
  return R"({"c":"b","b":")" + std::string(size, 'A') + R"("})";
}

// A call to get_env_var, its arguments first, whose text takes exactly
// `size` bytes.
std::string reordered(std::size_t size) {
  const std::string head = R"({"a":{"name":")";
  const std::string tail = R"("},"c":"get_env_var"})";
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

// A call to find_port whose name takes exactly `size` bytes.
std::string named(std::size_t size) {
  return R"({"c":")" + std::string(size, 'n') + R"(","a":{}})";
}

std::string outcome(std::string_view text) {
  auto read = read_call_envelope(text);
  if (!read) return "error: " + read.error().message;
  const auto* args = std::get_if<json>(&read->args);
  if (args == nullptr) {
    const auto& bytes = std::get<std::vector<std::uint8_t>>(read->args);
    return read->name + " bytes " + (bytes.size() > 100 ? "(large)" : json(bytes).dump());
  }
  return read->name + " " + (args->dump().size() > 200 ? "(large)" : args->dump());
}

TEST(CallEnvelope, BoundsAreCheckedBeforeTheTextIsParsed) {
  EXPECT_EQ(k_max_call_bytes, 16u * 1024 * 1024);
  EXPECT_EQ(shell::k_max_command_name_bytes, 1024u);
  EXPECT_EQ(k_max_argument_depth, 512u);
  EXPECT_EQ(k_max_argument_values, 1024u * 1024);
  const std::string too_large = "error: " + call_too_large_text();
  const std::string too_deep = "error: " + call_too_deep_text();
  const std::string too_many = "error: " + call_too_many_values_text();
  EXPECT_EQ(too_large,
            "error: invalid call: the arguments take more than 16777216 bytes as JSON text");
  EXPECT_EQ(too_deep, "error: invalid call: the arguments nest deeper than 512 levels");
  EXPECT_EQ(too_many, "error: invalid call: the arguments hold more than 1048576 values");
  const std::string name_too_long = "error: " + shell::gtk::command_name_too_long_text();
  EXPECT_EQ(name_too_long, "error: invalid call: the command name takes more than 1024 bytes");

  struct Case {
    std::string name;
    std::string text;
    std::string outcome;
  };
  const Case cases[] = {
      {"size just under", of_size(k_max_call_bytes), "get_env_var (large)"},
      {"size just over", of_size(k_max_call_bytes + 1), too_large},
      {"size far over", of_size(100'000'000), too_large},
      // The arguments count, not the envelope around them; bytes count as
      // their base64 text.
      {"base64 just under", of_base64_size(k_max_call_bytes), "b bytes (large)"},
      {"base64 just over", of_base64_size(k_max_call_bytes + 4), too_large},
      {"name just under", named(shell::k_max_command_name_bytes),
       std::string(shell::k_max_command_name_bytes, 'n') + " {}"},
      {"name just over", named(shell::k_max_command_name_bytes + 1), name_too_long},
      {"name only, just under",
       R"({"c":")" + std::string(shell::k_max_command_name_bytes, 'n') + R"("})",
       std::string(shell::k_max_command_name_bytes, 'n') + " {}"},
      {"name only, just over",
       R"({"c":")" + std::string(shell::k_max_command_name_bytes + 1, 'n') + R"("})",
       name_too_long},
      {"name just under, arguments just under",
       R"({"c":")" + std::string(shell::k_max_command_name_bytes, 'n') + R"(","a":)" +
           of_size(k_max_call_bytes).substr(std::string(R"({"c":"get_env_var","a":)").size()),
       std::string(shell::k_max_command_name_bytes, 'n') + " (large)"},
      // Text of another shape counts whole.
      {"another shape, just under", reordered(k_max_call_bytes), "get_env_var (large)"},
      {"another shape, just over", reordered(k_max_call_bytes + 1), too_large},
      // Too large and too deep: the size decides, before any pass over the text.
      {"size over, deep", std::string(k_max_call_bytes + 1, '['), too_large},
      {"depth 1", R"({"c":"find_port","a":{}})", R"(find_port {})"},
      {"depth just under", with_depth(k_max_argument_depth), "find_port (large)"},
      {"depth just over", with_depth(k_max_argument_depth + 1), too_deep},
      {"depth far over", with_depth(100'000), too_deep},
      {"depth far over, unclosed", R"({"c":"x","a":)" + std::string(100'000, '['), too_deep},
      {"values just under", with_values(k_max_argument_values), "find_port (large)"},
      {"values just over", with_values(k_max_argument_values + 1), too_many},
      {"values far over", with_values(5'000'000), too_many},
      {"values far over, in strings", R"({"c":"x","a":")" + std::string(5'000'000, ',') + "\"}",
       "x (large)"},
      {"brackets in strings", R"({"c":"[[[","a":{"k":")" + std::string(1000, '{') + R"("}})",
       "[[[ (large)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(c.text), c.outcome);
  }
}

TEST(CallEnvelope, NameArgumentsAndBytesAreTakenFromTheEnvelope) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"c":"get_env_var","a":{"name":"HOME"}})", R"(get_env_var {"name":"HOME"})"},
      {R"({"c":"find_port"})", "find_port {}"},
      {R"({"c":"x","a":[1,"two"]})", R"(x [1,"two"])"},
      // Lone surrogates, in the name, a key or a value, read as U+FFFD.
      {R"({"c":"n\ud800","a":{"k\udc00":"v\ud83d","pair":"\ud83d\ude00"}})",
       "n\xEF\xBF\xBD {\"k\xEF\xBF\xBD\":\"v\xEF\xBF\xBD\",\"pair\":\"\xF0\x9F\x98\x80\"}"},
      {"{\"c\":\"n\xFF\"}", "n\xEF\xBF\xBD {}"},
      // Bytes travel as base64.
      {R"({"c":"plugin:image|from_bytes","b":"AAEC/w=="})",
       "plugin:image|from_bytes bytes [0,1,2,255]"},
      {R"({"c":"b","b":"AAECAw=="})", "b bytes [0,1,2,3]"},
      {R"({"c":"b","b":"AAEC"})", "b bytes [0,1,2]"},
      {R"({"c":"b","b":""})", "b bytes []"},
      {R"({"c":"b","b":"AAE"})", "error: invalid call: the byte payload is not base64 text"},
      {R"({"c":"b","b":"A=AA"})", "error: invalid call: the byte payload is not base64 text"},
      {R"({"c":"b","b":"AA AA=="})", "error: invalid call: the byte payload is not base64 text"},
      {R"({"c":"b","b":[0,1,2]})", "error: invalid call: the byte payload is not base64 text"},
      // Not a call.
      {R"(["c","x"])", "error: invalid call: the message is not a command call"},
      {R"({"c":5})", "error: invalid call: the message is not a command call"},
      {R"({"a":{}})", "error: invalid call: the message is not a command call"},
      {R"({"c":"x",)", "error: invalid call: the message is not a command call"},
      {"", "error: invalid call: the message is not a command call"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(outcome(text), expected) << text;
}

// The page's own envelopes are read from their parts, without a tree of the
// whole envelope; every text must give what parsing it whole gives. A blank
// in front makes the same JSON text another shape, read whole, so each row
// holds for both.
TEST(CallEnvelope, EveryShapeReadsAsItsWholeTextParses) {
  const std::string not_a_call = "error: invalid call: the message is not a command call";
  const std::string not_base64 = "error: invalid call: the byte payload is not base64 text";
  const std::pair<std::string, std::string> cases[] = {
      {R"({"c":"x","a":{}})", "x {}"},
      {R"({"c":"x","a":{"k":[1,{"m":null}]}})", R"(x {"k":[1,{"m":null}]})"},
      {R"({"c":"x"})", "x {}"},
      {R"({"c":"","a":{}})", " {}"},
      {R"({"c":"plugin:app|name","a":{}})", "plugin:app|name {}"},
      // The name twice, or after the arguments: the last one counts.
      {R"({"c":"x","c":"y","a":{}})", "y {}"},
      {R"({"c":"x","a":{},"c":"y"})", "y {}"},
      {R"({"c":"x","a":1,"c":"y"})", "y 1"},
      {R"({"c":"x","a":{"k":1},"a":{"k":2}})", R"(x {"k":2})"},
      {R"({"c":"x","a":{"c":"y"}})", R"(x {"c":"y"})"},
      // Escapes in the name: read, never taken as its end.
      {R"({"c":"x\"y","a":{}})", R"(x"y {})"},
      {R"({"c":"get_env\u005fvar","a":{}})", "get_env_var {}"},
      {R"({"c":"x\\","a":{}})", R"(x\ {})"},
      {R"({"c":"get_env_var\",\"c\":\"run_command","a":{}})",
       R"(get_env_var","c":"run_command {})"},
      {R"({"c":"x\","a":{}})", not_a_call},
      {"{\"c\":\"x\ty\",\"a\":{}}", not_a_call},
      {"{\"c\":\"x\x7Fy\"}", "x\x7Fy {}"},
      // Blanks and other members.
      {R"({"c":"x", "a":{}})", "x {}"},
      {R"({"c":"x","a": {"k":1} })", R"(x {"k":1})"},
      {R"({"c":"x","a":{}} )", "x {}"},
      {R"({"c":"x","a":{},"z":1})", "x {}"},
      {R"({"c":"x","z":1})", "x {}"},
      {R"({"c":"x","a":"}"})", R"(x "}")"},
      // Wrong types and broken text.
      {R"({"c":"x","a":5})", "x 5"},
      {R"({"c":"x","a":null})", "x null"},
      {R"({"c":["x"],"a":{}})", not_a_call},
      {R"({"c":null})", not_a_call},
      {R"({"c":"x","a":})", not_a_call},
      {R"({"c":"x","a":{})", not_a_call},
      {R"({"c":"x","a":{}}})", not_a_call},
      {R"({"c":"x","a":{},})", not_a_call},
      {R"({"c":"x","a":{}}{"c":"y"})", not_a_call},
      {R"({"c":"x"}})", not_a_call},
      // Bytes, with escapes and beside arguments: "b" counts first.
      {R"({"c":"x","b":"AAEC"})", "x bytes [0,1,2]"},
      {R"({"c":"x","b":"\u0041AEC"})", "x bytes [0,1,2]"},
      {R"({"c":"x","b":"AAEC","a":"q"})", "x bytes [0,1,2]"},
      {R"({"c":"x","a":{},"b":"AAEC"})", "x bytes [0,1,2]"},
      {R"({"c":"x","b":"AAEC","c":"y"})", "y bytes [0,1,2]"},
      {R"({"c":"x","b":"AA=C"})", not_base64},
      {R"({"c":"x","b":"AAEC\n"})", not_base64},
      {R"({"c":"x","b":5})", not_base64},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(outcome(text), expected) << text;
    EXPECT_EQ(outcome(" " + text), expected) << " " + text;
  }
}

}  // namespace
