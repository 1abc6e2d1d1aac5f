#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <system_error>

#include "shell/command.hpp"

namespace shell {
namespace {

// A double as the JSON writer writes it: shortest round-trip digits, ".0" on
// whole numbers, exponent form from 1e16 up and below 1e-5.
std::string describe_double(double v) {
  if (!std::isfinite(v)) {
    // Not reachable from JSON text; keep the description honest anyway.
    return std::isnan(v) ? "NaN" : (v < 0 ? "-inf" : "inf");
  }
  const bool negative = std::signbit(v);
  std::string out = negative ? "-" : "";
  const double magnitude = std::fabs(v);
  if (magnitude == 0.0) {
    return out + "0.0";
  }

  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific);
  const std::string sci(buf, res.ptr);  // d[.ddd]e(+|-)XX
  const auto e_pos = sci.find('e');
  std::string digits;
  for (std::size_t i = 0; i < e_pos; ++i) {
    if (sci[i] != '.') {
      digits += sci[i];
    }
  }
  const int exponent = std::atoi(sci.c_str() + e_pos + 1);

  if (magnitude >= 1e16 || magnitude < 1e-5) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += std::to_string(exponent);
    return out;
  }

  if (exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
    return out;
  }
  const auto int_len = static_cast<std::size_t>(exponent) + 1;
  if (digits.size() <= int_len) {
    out += digits;
    out.append(int_len - digits.size(), '0');
    out += ".0";
  } else {
    out.append(digits, 0, int_len);
    out += '.';
    out.append(digits, int_len);
  }
  return out;
}

}  // namespace

std::string describe_json_value(const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::null:
      return "null";
    case Type::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Type::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Type::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Type::number_float:
      return "floating point `" + describe_double(value.get<double>()) + "`";
    case Type::array:
      return "sequence";
    case Type::object:
      return "map";
    case Type::binary:
      return "byte array";
    case Type::string:
      return "string " + value.dump();
    case Type::discarded:
      break;
  }
  return "unit";
}

}  // namespace shell
