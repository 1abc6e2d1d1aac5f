#pragma once
// One page-script call as the bridge hands it to the application, and the
// one answer it gets.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/result.hpp"
#include "shell/url.hpp"

namespace shell {

// The application's own content: "<scheme>://<host>/<path>" serves the
// built-in page files of the context.
inline constexpr std::string_view content_scheme = "velloran";
inline constexpr std::string_view content_host = "localhost";

// Where the calling page came from, as the bridge classified it on arrival.
enum class CallOrigin : std::uint8_t { Local, Remote };

struct Caller {
  std::string window_label;
  std::string webview_label;
  CallOrigin origin = CallOrigin::Remote;
  std::string url;  // the sending document's URL (also set for local content)
};

// Any thread. Who sent a call: the document at `document_url` whose security
// origin serialises as `document_origin` (both read where page script cannot
// reach) while its web view showed `view_uri`. None when the two addresses
// name different pages' origins, as during a navigation: the old document
// may still be calling while the view already names the next one. None too
// when the document's origin is not its address's: an opaque one ("null",
// a page served in a sandbox) or another.
std::optional<Caller> identify_caller(std::string_view document_url,
                                      std::string_view document_origin, std::string_view view_uri,
                                      std::string window_label, std::string webview_label);

// The seam through which answers leave: the bridge in the real shell, a
// recorder in tests. settle() may be called from any thread and never blocks
// on page script. `json` is the serialised value (resolve) or the
// serialised error string (reject).
class ReplySink {
 public:
  virtual ~ReplySink() = default;
  virtual void settle(std::uint64_t call_id, bool ok, std::string json) = 0;
};

// The reply channel of one call. Move-only; answered at most once. A Reply
// that is destroyed unanswered rejects its call, so no page promise is left
// pending by a forgotten path.
class Reply {
 public:
  Reply() = default;
  Reply(std::shared_ptr<ReplySink> sink, std::uint64_t call_id)
      : m_sink(std::move(sink)), m_id(call_id) {}
  Reply(Reply&& other) noexcept : m_sink(std::move(other.m_sink)), m_id(other.m_id) {}
  Reply& operator=(Reply&& other) noexcept;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply();

  // Any thread. Resolve with a JSON value, or reject with an error text
  // (the page receives it as a JSON string). Later answers are ignored.
  void resolve(const nlohmann::json& value);
  void reject(const std::string& error_text);
  // Any thread. Resolves with a JSON list of the bytes, written straight
  // from them rather than through a JSON tree of one value per byte.
  void resolve_byte_list(std::span<const std::uint8_t> bytes);

  bool answered() const noexcept { return !m_sink; }

 private:
  std::shared_ptr<ReplySink> m_sink;
  std::uint64_t m_id = 0;
};

// Sends events to page script. Any thread; never waits for page script.
class EventEmitter {
 public:
  virtual ~EventEmitter() = default;
  // `payload_json` is already serialised JSON text. Fails on an invalid
  // event name.
  virtual Result<void> emit(const std::string& event, std::string payload_json) = 0;
};

// The access table's admission test for the shell's own commands, as the
// application context provides it.
class AccessCheck {
 public:
  virtual ~AccessCheck() = default;
  // True when a grant of `command_key` ("plugin:window|set_focus") admits
  // this caller and no denial of it matches.
  virtual bool admits_key(std::string_view command_key, const Caller& caller) const = 0;
};

// Any thread. The admission of the shell's own commands: `table` must admit
// the call, and the sending document must be the application's own content
// or a page whose scheme, host and port are those of one of `served`. The
// table's wildcard entries so count for the served pages alone, never for
// whatever else the window shows. The table's patterns name no port: a
// served page, its port already matched, is put to them on its scheme's
// default port.
bool admits_shell_command(const AccessCheck& table, std::string_view command_key,
                          const Caller& caller, std::span<const UrlOrigin> served);

// Any thread. How an argument error names a value it did not expect: "null",
// "boolean `true`", "integer `5`", "floating point `1.5`" (a double as the
// JSON writer writes it), "string \"x\"", "sequence", "map".
std::string describe_json_value(const nlohmann::json& value);

using CallArguments = std::variant<nlohmann::json, std::vector<std::uint8_t>>;

struct CommandCall {
  std::string name;
  CallArguments args;
  Caller caller;
  Reply reply;
  std::shared_ptr<EventEmitter> events;  // how a task reaches page script
};

// The application's dispatcher. Main thread. Returns false, leaving the call
// untouched, for a name it does not know; the bridge then answers it.
using CommandDispatcher = bool (*)(CommandCall& call);

}  // namespace shell
