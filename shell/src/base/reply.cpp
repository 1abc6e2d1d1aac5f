#include "shell/command.hpp"

namespace shell {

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
  if (auto sink = std::move(m_sink)) sink->settle(m_id, true, value.dump());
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
  if (auto sink = std::move(m_sink)) {
    sink->settle(
        m_id, false,
        nlohmann::json(error_text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
}

}  // namespace shell
