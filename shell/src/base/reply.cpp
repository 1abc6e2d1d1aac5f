#include "shell/command.hpp"

namespace shell {
namespace {

// Compact JSON; text that is not UTF-8 goes out with U+FFFD in place of each
// bad sequence, so an answer never fails to serialise.
std::string answer_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    if (m_sink) reject("the call was dropped without an answer");
    m_sink = std::move(other.m_sink);
    m_id = other.m_id;
  }
  return *this;
}

Reply::~Reply() {
  if (m_sink) reject("the call was dropped without an answer");
}

void Reply::resolve(const nlohmann::json& value) {
  if (!m_sink) return;
  // Serialised before the sink is taken: should it throw, the Reply still
  // holds its call and answers it when dropped.
  std::string text = answer_text(value);
  const auto sink = std::move(m_sink);
  sink->settle(m_id, true, std::move(text));
}

void Reply::resolve_byte_list(std::span<const std::uint8_t> bytes) {
  auto sink = std::move(m_sink);
  if (!sink) return;
  std::string json;
  json.reserve(bytes.size() * 4 + 2);
  json += '[';
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) json += ',';
    const unsigned b = bytes[i];
    if (b >= 100) json += static_cast<char>('0' + b / 100);
    if (b >= 10) json += static_cast<char>('0' + b / 10 % 10);
    json += static_cast<char>('0' + b % 10);
  }
  json += ']';
  sink->settle(m_id, true, std::move(json));
}

void Reply::reject(const std::string& error_text) {
  if (!m_sink) return;
  std::string text = answer_text(nlohmann::json(error_text));
  const auto sink = std::move(m_sink);
  sink->settle(m_id, false, std::move(text));
}

}  // namespace shell
