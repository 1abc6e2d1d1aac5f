#pragma once
// The command-access table: which of the shell's plug-in commands page script
// may call, keyed "plugin:<group>|<command>", each with its grant list.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "context/command_grants.hpp"

namespace velloran {

struct ScopeRecord {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
  bool operator==(const ScopeRecord&) const = default;
};

using CommandGrantMap = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

struct CommandAccessTable {
  CommandGrantMap allowed_commands;
  CommandGrantMap denied_commands;
  std::map<std::uint64_t, ScopeRecord> command_scopes;
  std::map<std::string, ScopeRecord, std::less<>> global_scopes;
  bool has_app_manifest = false;
  bool operator==(const CommandAccessTable&) const = default;
};

// One compiled-in key and its number of grant blocks.
struct CommandKeyGrants {
  std::string_view key;
  std::uint8_t grants;
};

// The 120 compiled-in keys in ascending byte order.
const std::vector<CommandKeyGrants>& command_access_keys();

// Any thread. Builds the table, compiling every grant from `texts`; a text
// that does not compile panics (see unwrap.hpp).
CommandAccessTable build_command_access_table(const GrantTexts& texts = default_grant_texts());

}  // namespace velloran
