#include "context/access_authority.hpp"

namespace velloran {

std::optional<std::vector<CommandGrant>> AccessAuthority::admits(
    std::string_view command_key, const shell::Caller& caller) const {
  const CallerPage page(caller);
  if (auto denied = m_table.denied_commands.find(command_key);
      denied != m_table.denied_commands.end()) {
    for (const CommandGrant& g : denied->second) {
      if (grant_admits(g, page)) return std::nullopt;
    }
  }
  auto it = m_table.allowed_commands.find(command_key);
  if (it == m_table.allowed_commands.end()) return std::nullopt;
  std::vector<CommandGrant> matched;
  for (const CommandGrant& g : it->second) {
    if (grant_admits(g, page)) matched.push_back(g);
  }
  if (matched.empty()) return std::nullopt;
  return matched;
}

AccessAuthority make_access_authority(PermissionManifestMap manifests, CommandAccessTable table) {
  return AccessAuthority(std::move(manifests), std::move(table));
}

}  // namespace velloran
