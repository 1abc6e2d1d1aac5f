#pragma once
// The access authority: the permission manifests and the command-access
// table, and the one access test that both the shell (for its plug-in
// commands) and the native-command dispatcher use.

#include <optional>
#include <string_view>
#include <vector>

#include "context/command_access_table.hpp"
#include "context/permission_manifests.hpp"
#include "shell/command.hpp"

namespace velloran {

class AccessAuthority final : public shell::AccessCheck {
 public:
  AccessAuthority(PermissionManifestMap manifests, CommandAccessTable table)
      : m_manifests(std::move(manifests)), m_table(std::move(table)) {}
  AccessAuthority(AccessAuthority&&) = default;
  AccessAuthority& operator=(AccessAuthority&&) = default;
  AccessAuthority(const AccessAuthority&) = delete;
  AccessAuthority& operator=(const AccessAuthority&) = delete;

  // Any thread. The shell's question for its own commands.
  bool admits_key(std::string_view command_key, const shell::Caller& caller) const override {
    return admits(command_key, caller).has_value();
  }

  // Any thread. For a call of `command_key` ("plugin:window|set_focus"):
  // copies of the admitting grants, or none when no grant admits the caller
  // or a denied grant of the key matches it.
  std::optional<std::vector<CommandGrant>> admits(std::string_view command_key,
                                                  const shell::Caller& caller) const;

  const PermissionManifestMap& manifests() const { return m_manifests; }
  const CommandAccessTable& table() const { return m_table; }

 private:
  PermissionManifestMap m_manifests;
  CommandAccessTable m_table;
};

// Takes both inputs whole.
AccessAuthority make_access_authority(PermissionManifestMap manifests, CommandAccessTable table);

}  // namespace velloran
