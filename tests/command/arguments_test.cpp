#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command/arguments.hpp"

namespace {

shell::CommandCall call_with_json(const std::string& args_text) {
  shell::CommandCall call;
  call.name = "get_env_var";
  call.args = nlohmann::json::parse(args_text);
  return call;
}

std::string error_of(const shell::CommandCall& call, std::string_view command,
                     std::string_view key) {
  auto r = velloran::take_command_argument(call, command, key);
  EXPECT_FALSE(r.ok());
  return r.ok() ? std::string("<ok>") : r.error().message;
}

TEST(TakeArgument, StringIsCopiedWhole) {
  const std::vector<std::string> texts = {"", " padded ", "tab\tline\nquote\"", "ünï 😀",
                                          std::string(100000, 'x')};
  for (const auto& text : texts) {
    shell::CommandCall call;
    call.args = nlohmann::json{{"name", text}, {"extra", 1}, {"Name", "other"}};
    auto r = velloran::take_command_argument(call, "get_env_var", "name");
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(*r, text);
  }
}

// The page's argument text, as the bridge parses it, and the reason given.
struct TypeCase {
  const char* value;
  const char* description;
};

TEST(TakeArgument, WrongTypeDescribesTheValue) {
  const TypeCase cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"5", "integer `5`"},
      {"0", "integer `0`"},
      {"-5", "integer `-5`"},
      {"-9223372036854775808", "integer `-9223372036854775808`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"18446744073709551616", "floating point `1.8446744073709552e19`"},
      {"1.5", "floating point `1.5`"},
      {"5.0", "floating point `5.0`"},
      {"-0.0", "floating point `-0.0`"},
      {"0.0", "floating point `0.0`"},
      {"1e21", "floating point `1e21`"},
      {"1e2", "floating point `100.0`"},
      {"1.5e-7", "floating point `1.5e-7`"},
      {"-2.5e-300", "floating point `-2.5e-300`"},
      {"0.00001", "floating point `0.00001`"},
      {"0.000009", "floating point `9e-6`"},
      {"9999999999999998.0", "floating point `9999999999999998.0`"},
      {"1e16", "floating point `1e16`"},
      {"123.456", "floating point `123.456`"},
      {"0.1", "floating point `0.1`"},
      {"0.30000000000000004", "floating point `0.30000000000000004`"},
      {"1.7976931348623157e308", "floating point `1.7976931348623157e308`"},
      {"5e-324", "floating point `5e-324`"},
      {"[]", "sequence"},
      {"[\"a\"]", "sequence"},
      {"{}", "map"},
      {"{\"a\":\"b\"}", "map"},
  };
  for (const auto& c : cases) {
    auto call = call_with_json(std::string("{\"name\":") + c.value + "}");
    EXPECT_EQ(error_of(call, "get_env_var", "name"),
              std::string("invalid args `name` for command `get_env_var`: invalid type: ") +
                  c.description + ", expected a string")
        << "value " << c.value;
  }
}

TEST(TakeArgument, MissingKeyAndNonObjectArguments) {
  const char* args[] = {
      "{}", "{\"Name\":\"PATH\"}", "{\"name \":\"PATH\"}", "[\"name\"]", "\"name\"", "null", "7"};
  for (const char* a : args) {
    EXPECT_EQ(error_of(call_with_json(a), "download_file", "savePath"),
              "invalid args `savePath` for command `download_file`: command download_file "
              "missing required key savePath")
        << "arguments " << a;
  }
}

TEST(TakeArgument, BytesPayloadIsRefused) {
  for (const auto& bytes : {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{'{', '}'}}) {
    shell::CommandCall call;
    call.args = bytes;
    EXPECT_EQ(error_of(call, "run_command", "command"),
              "invalid args `command` for command `run_command`: command run_command expected a "
              "value for key command but the IPC call used a bytes payload");
  }
}

}  // namespace
