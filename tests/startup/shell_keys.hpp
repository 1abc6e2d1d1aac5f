#pragma once
// The shell's own commands as page script calls them through the test build:
// every key the access table admits, and a page script that calls them.

#include <string>

#include "context/command_access_table.hpp"
#include "page_calls.hpp"

namespace shell_keys {

using nlohmann::json;

// Calls each key of KEYS once, in order, with `args` (or the key's own entry
// of `ownArgs`), and gives {key: {ok} | {err}}; posts reports to its own
// server.
constexpr const char* k_call_all_script = R"JS(
async function callAll(args, ownArgs) {
  const out = {};
  for (const key of KEYS) {
    try {
      const v = await window.__velloran.invoke(key, (ownArgs && ownArgs[key]) || args);
      out[key] = { ok: v === undefined ? null : v };
    } catch (e) {
      out[key] = { err: e };
    }
  }
  return out;
}
async function call(key, args) {
  try { return { ok: await window.__velloran.invoke(key, args) }; } catch (e) { return { err: e }; }
}
function report(out) {
  return fetch('/report', { method: 'POST', body: JSON.stringify(out) });
}
function sleep(ms) { return new Promise(function (r) { setTimeout(r, ms); }); }
// Resolves once the page has not been resized for `quiet` ms.
async function settled(quiet) {
  let last = Date.now();
  const mark = function () { last = Date.now(); };
  window.addEventListener('resize', mark);
  while (Date.now() - last < quiet) await sleep(50);
  window.removeEventListener('resize', mark);
}
)JS";

// The keys of the shell's own commands that the access table admits, as the
// context holds them.
inline json table_keys() {
  json keys = json::array();
  for (const auto& [key, grants] : velloran::build_command_access_table().allowed_commands)
    keys.push_back(key);
  return keys;
}

inline std::string acl_refusal(const std::string& key) {
  return "Command " + key + " not allowed by ACL";
}

}  // namespace shell_keys
