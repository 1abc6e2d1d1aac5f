#include "bridge/bridge.hpp"

#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <deque>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "bridge/envelope.hpp"
#include "bridge/events.hpp"
#include "bridge/large_calls.hpp"
#include "bridge_scripts.hpp"
#include "groups/command_group.hpp"
#include "shell/budget.hpp"
#include "shell/guarded.hpp"
#include "shell/main_thread.hpp"
#include "shell/random_hex.hpp"
#include "shell/text.hpp"
#include "shell/url.hpp"
#include "window/window_impl.hpp"

namespace shell::gtk {
namespace {

constexpr const char* k_handler = "velloran";
constexpr const char* k_view_data = "velloran-bridge-view";

// The most a reply carries of a document's answers, in bytes of the string
// the engine sends, while descriptors are scarce: well under the size past
// which it needs a file.
constexpr std::size_t k_reply_bytes = 3800;
// Descriptors the process must still be able to open for a reply to carry
// more: the engine's file for it, and room for what other threads open
// meanwhile.
constexpr std::size_t k_spare_descriptors = 64;
// How many messages the world keeps waiting while pieces of answers are
// still to come.
constexpr std::size_t k_replies_ahead = 8;

// 16 bytes from the kernel's generator, as 32 hex digits.
std::string secret_hex() {
  auto hex = shell::random_hex(16);
  if (!hex) throw std::runtime_error("no random bytes for the bridge's call key");
  return std::move(*hex);
}

struct RunSecrets {
  std::string key;  // only the bridge's own script world holds it
  std::string call_event;
  std::string answer_event;
  std::string deliver_event;
  std::string world_deliver;  // the world's event entry, on its own global
  std::string listeners_name;
  std::string world_script;
  std::string page_script;
};

std::string fill_in(std::string_view source, const RunSecrets& s) {
  const std::pair<std::string_view, std::string> tokens[] = {
      {"__VELLORAN_KEY__", nlohmann::json(s.key).dump()},
      {"__VELLORAN_HANDLER__", nlohmann::json(k_handler).dump()},
      {"__VELLORAN_CALL_EVENT__", nlohmann::json(s.call_event).dump()},
      {"__VELLORAN_ANSWER_EVENT__", nlohmann::json(s.answer_event).dump()},
      {"__VELLORAN_DELIVER_EVENT__", nlohmann::json(s.deliver_event).dump()},
      {"__VELLORAN_WORLD_DELIVER__", nlohmann::json(s.world_deliver).dump()},
      {"__VELLORAN_LISTENERS__", nlohmann::json(s.listeners_name).dump()},
      {"__VELLORAN_MAX_CALL__", nlohmann::json(k_max_call_bytes).dump()},
      {"__VELLORAN_CALL_TOO_LARGE__", nlohmann::json(call_too_large_text()).dump()},
      {"__VELLORAN_REPLY_BYTES__", nlohmann::json(k_reply_bytes).dump()},
      {"__VELLORAN_REPLIES_AHEAD__", nlohmann::json(k_replies_ahead).dump()},
  };
  std::string out(source);
  for (const auto& [token, value] : tokens) {
    for (auto at = out.find(token); at != std::string::npos; at = out.find(token, at)) {
      out.replace(at, token.size(), value);
      at += value.size();
    }
  }
  return out;
}

const RunSecrets& secrets() {
  static const RunSecrets s = [] {
    RunSecrets r;
    r.key = secret_hex();
    const std::string tag = secret_hex().substr(0, 12);
    r.call_event = "velloran-call-" + tag;
    r.answer_event = "velloran-answer-" + tag;
    r.deliver_event = "velloran-event-" + tag;
    r.world_deliver = "_deliver_" + tag;
    // A name page script can list: its own tag, so it tells nothing of the others.
    r.listeners_name = "__velloran_listeners_" + secret_hex().substr(0, 12);
    r.world_script = fill_in(bridge_world_script, r);
    r.page_script = fill_in(bridge_page_script, r);
    return r;
  }();
  return s;
}

bool same_key(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// How many bytes of `text`, from its start, one reply may carry. The engine
// sends a larger message through a shared-memory file, and drops it when the
// process has no descriptor left to make one: every reply stays under that
// size. Its string takes a byte a character while the text is ASCII, else
// two bytes a UTF-16 unit; a reply is cut between characters.
std::size_t reply_piece_length(std::string_view text) {
  std::size_t units = 0, fits = 0;
  bool wide = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xC0) == 0x80) continue;  // within a character
    if ((wide ? 2 * units : units) > k_reply_bytes) return fits;
    fits = i;
    units += byte >= 0xF0 ? 2 : 1;
    wide = wide || byte >= 0x80;
  }
  return (wide ? 2 * units : units) > k_reply_bytes ? fits : text.size();
}

// Whether the process may still open k_spare_descriptors more descriptors.
bool descriptors_to_spare() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_cur == RLIM_INFINITY) return true;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return false;
  std::size_t count = 0;  // the directory's own descriptor among them
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count + k_spare_descriptors <= limit.rlim_cur;
}

// One call's answer as a reply carries it: "id:1json\n" or "id:0json\n".
std::string answer_line(std::uint64_t id, bool ok, std::string_view json) {
  std::string line = std::to_string(id);
  line.reserve(line.size() + json.size() + 3);
  line += ok ? ":1" : ":0";
  line += json;
  line += '\n';
  return line;
}

// Answers on their way to one document, and the messages whose replies take
// them there.
class Outbox {
 public:
  // Main thread. A message's reply, kept until answers are ready for it.
  void hold(WebKitScriptMessageReply* reply, JSCContext* context) {
    m_waiting.push_back(std::make_unique<Waiting>(reply, context));
  }

  // Main thread. One call's answer line (answer_line), kept as it is.
  void add(std::string line) {
    m_bytes += line.size();
    m_lines.push_back(std::move(line));
  }

  // Main thread. Each waiting reply takes the next piece of the answers:
  // the number of bytes still to come after it, a space, the number of
  // calls `open` (routed and not answered yet), a line feed, the piece.
  // While descriptors are to spare, a piece is up to k_answer_piece_bytes,
  // and one is handed out only when `large_piece`, the one of this main-loop
  // turn; else each takes what fits in a reply that needs no file. Once
  // nothing is left to send and none is open, the replies still held are
  // empty: nothing of this document is open here any more. True when
  // pieces are left for replies still waiting: a later turn sends them.
  bool send(std::size_t open, bool large_piece) {
    std::optional<bool> spare;  // looked at once, and only for a large rest
    while (!m_waiting.empty() && m_bytes > 0) {
      // Enough for any reply that needs no file: its string takes at least
      // two bytes for three of UTF-8.
      std::string_view next = front(2 * k_reply_bytes);
      std::size_t length = reply_piece_length(next);
      if (length < m_bytes && (spare ? *spare : *(spare = descriptors_to_spare()))) {
        if (!large_piece) return true;
        large_piece = false;
        next = front(k_answer_piece_bytes);
        length = next.size() <= k_answer_piece_bytes
                     ? next.size()
                     : cut_before_character(next, k_answer_piece_bytes);
      }
      m_bytes -= length;
      m_waiting.front()->answer(std::to_string(m_bytes) + ' ' + std::to_string(open) + '\n',
                                next.substr(0, length));
      m_waiting.pop_front();
      drop(length);
    }
    if (m_bytes == 0) std::string().swap(m_joined);  // up to a piece, kept no longer
    if (open == 0 && m_bytes == 0) {
      for (auto& w : m_waiting) w->answer({}, {});
      m_waiting.clear();
    }
    return false;
  }

  bool idle() const { return m_waiting.empty() && m_bytes == 0; }

 private:
  struct Waiting {
    Waiting(WebKitScriptMessageReply* r, JSCContext* c)
        : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
    ~Waiting() {
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    }
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;
    void answer(std::string_view head, std::string_view body) {
      std::string text;
      text.reserve(head.size() + body.size());
      text += head;
      text += body;
      JSCValue* value = jsc_value_new_string(context, text.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
    }
    WebKitScriptMessageReply* reply;
    JSCContext* context;
  };

  // What is still to send, from its start: up to `limit` bytes and one more
  // when there is more, so a cut can be judged. The rest of the first line,
  // or lines joined when it is shorter.
  std::string_view front(std::size_t limit) {
    const std::string_view first = std::string_view(m_lines.front()).substr(m_sent);
    if (first.size() > limit || first.size() == m_bytes) return first;
    m_joined.assign(first);
    for (auto it = std::next(m_lines.begin()); it != m_lines.end() && m_joined.size() <= limit;
         ++it) {
      m_joined.append(*it, 0, limit + 1 - m_joined.size());
    }
    return m_joined;
  }

  // Drops `length` bytes sent from the front.
  void drop(std::size_t length) {
    while (length > 0) {
      const std::size_t left = m_lines.front().size() - m_sent;
      if (length < left) {
        m_sent += length;
        return;
      }
      length -= left;
      m_lines.pop_front();
      m_sent = 0;
    }
  }

  std::deque<std::unique_ptr<Waiting>> m_waiting;
  std::deque<std::string> m_lines;  // answer lines not sent whole yet
  std::size_t m_sent = 0;           // bytes of the first line already sent
  std::size_t m_bytes = 0;          // bytes still to send, all lines together
  std::string m_joined;             // lines joined for one piece
};

// The answers of one document's calls. Every message of that document waits
// here for its reply; answers ready in one main-loop turn leave together,
// in as many replies as their size takes. The world keeps messages waiting
// while it has calls open or pieces to fetch, and an empty reply tells it
// that none is open here any more. An answer follows the events queued for
// its web view before it: the page hears an emit before its answer, and a
// download's progress before the download's.
class DocumentAnswers final : public ReplySink,
                              public std::enable_shared_from_this<DocumentAnswers> {
 public:
  // `in_flight` counts the open calls of every document of one web view,
  // the one of `view_id`, whose events come from `events`.
  DocumentAnswers(std::thread::id main, std::shared_ptr<std::size_t> in_flight,
                  std::weak_ptr<BridgeEvents> events, std::uint64_t view_id)
      : m_main(main),
        m_in_flight(std::move(in_flight)),
        m_events(std::move(events)),
        m_view_id(view_id) {}
  ~DocumentAnswers() override {
    // Answers still behind events go now: nobody delivers those any more.
    for (auto& behind : m_behind) m_out.add(std::move(behind.line));
    if (m_out.idle()) return;
    // Unanswered WebKit replies would settle the world's promise with
    // `undefined`; they are answered, and released, on the main thread.
    auto job = [out = std::make_shared<Outbox>(std::move(m_out)), in_flight = m_in_flight,
                behind = m_behind.size()] {
      *in_flight -= behind;
      while (out->send(0, true)) {
      }
    };
    if (std::this_thread::get_id() == m_main) {
      job();
    } else {
      post_to_main(std::move(job));
    }
  }
  DocumentAnswers(const DocumentAnswers&) = delete;
  DocumentAnswers& operator=(const DocumentAnswers&) = delete;

  // Main thread. A message's reply, kept until answers are ready for it.
  void hold(WebKitScriptMessageReply* reply, JSCContext* context) { m_out.hold(reply, context); }

  // Main thread. The reply of one call of this document.
  Reply open_call(std::uint64_t id) {
    ++m_open;
    ++*m_in_flight;
    return Reply(shared_from_this(), id);
  }

  // Main thread. While a message's calls are routed, answers are only
  // collected; they leave together once the last call is routed.
  class Routing {
   public:
    explicit Routing(DocumentAnswers& answers) : m_answers(answers) { m_answers.m_routing = true; }
    // A large piece waits for a turn of its own.
    ~Routing() {
      m_answers.m_routing = false;
      if (m_answers.m_out.send(m_answers.m_open, false)) m_answers.plan_flush();
    }
    Routing(const Routing&) = delete;
    Routing& operator=(const Routing&) = delete;

   private:
    DocumentAnswers& m_answers;
  };

  void settle(std::uint64_t id, bool ok, std::string json) override {
    // Written where the answer was made: a large one costs the loop nothing
    // until its pieces leave.
    std::string line = answer_line(id, ok, json);
    if (std::this_thread::get_id() != m_main) {
      post_to_main([self = shared_from_this(), line = std::move(line)]() mutable {
        self->settled(std::move(line));
      });
      return;
    }
    settled(std::move(line));
  }

  // Main thread. A turn of the loop of its own.
  void flush() {
    m_flush_planned = false;
    if (m_out.send(m_open, true)) plan_flush();
  }

  // Main thread. Nothing waits here, nothing is ready, nothing is open: the
  // document has nothing left to fetch.
  bool idle() const { return m_out.idle() && m_open == 0; }

  // Main thread. A stamp of the last message, to drop the longest unused first.
  std::uint64_t last_message = 0;

 private:
  // Main thread. One call's answer line: it leaves once the events queued
  // for the view by now are handed to it, and after the answers before it.
  void settled(std::string line) {
    m_behind.push_back({std::move(line), true});
    const auto events = m_events.lock();
    if (events && !events->nothing_waits()) {
      const std::uint64_t at = m_behind_start + m_behind.size() - 1;
      m_behind.back().ready = !events->after_queued(m_view_id, [weak = weak_from_this(), at] {
        if (const auto self = weak.lock()) self->events_handed(at);
      });
    }
    release();
  }

  // Main thread. The events the answer at `at` waited for are handed.
  void events_handed(std::uint64_t at) {
    if (at >= m_behind_start) m_behind[at - m_behind_start].ready = true;
    release();
  }

  // Main thread. The answers at the front whose events are handed go out.
  void release() {
    bool released = false;
    while (!m_behind.empty() && m_behind.front().ready) {
      m_out.add(std::move(m_behind.front().line));
      m_behind.pop_front();
      ++m_behind_start;
      --m_open;
      --*m_in_flight;
      released = true;
    }
    if (released && !m_routing) plan_flush();
  }

  // Main thread. A flush in a later turn of the loop.
  void plan_flush() {
    if (!m_flush_planned) {
      m_flush_planned = true;
      g_idle_add_full(
          G_PRIORITY_DEFAULT,
          [](gpointer data) -> gboolean {
            guarded("bridge answers",
                    [&] { (*static_cast<std::shared_ptr<DocumentAnswers>*>(data))->flush(); });
            return G_SOURCE_REMOVE;
          },
          new std::shared_ptr<DocumentAnswers>(shared_from_this()),
          [](gpointer data) { delete static_cast<std::shared_ptr<DocumentAnswers>*>(data); });
    }
  }

  std::thread::id m_main;
  std::shared_ptr<std::size_t> m_in_flight;
  std::weak_ptr<BridgeEvents> m_events;
  std::uint64_t m_view_id;
  // Answers in the order they came, each ready once its events are handed;
  // they count as open until they leave.
  struct Behind {
    std::string line;
    bool ready;
  };
  std::deque<Behind> m_behind;
  std::uint64_t m_behind_start = 0;  // the number of the front one
  Outbox m_out;
  std::size_t m_open = 0;
  bool m_routing = false;
  bool m_flush_planned = false;
};

std::atomic<std::uint64_t> g_next_view{1};

// The answers kept per web view for documents that have left it but may
// come back from the back/forward cache with calls still open; past this
// many documents, the longest unused go.
constexpr std::size_t k_kept_documents = 8;

// Who sent one message: the document's token, its identity, and the window
// holding its web view when the message arrived.
struct Sender {
  std::string document;
  std::optional<Caller> caller;
  std::shared_ptr<WindowImpl> window;
};

// What the calls waiting their turn keep of their messages, all web views
// together.
Budget& waiting_calls_budget() {
  static const auto budget = std::make_shared<Budget>(k_max_waiting_call_bytes);
  return *budget;
}

// A message some of whose calls wait their turn: its text, which they point
// into, and the text's share of what waiting calls may keep.
struct HeldMessage {
  std::unique_ptr<char, decltype(&g_free)> text;
  Budget::Lease lease;
};

// A call that waits its turn: a large one while it is read beside the main
// loop, and the calls its web view sends after it meanwhile. Its sender is
// judged when its turn comes, as the view is then.
struct WaitingCall {
  std::shared_ptr<HeldMessage> message;
  std::string document;
  std::string_view origin, url, envelope;  // in the message's text
  std::shared_ptr<DocumentAnswers> answers;
  Reply reply;
  bool large = false;                                       // read beside the loop
  bool reading = false;                                     // being read there
  std::optional<Result<CallEnvelope>> read = std::nullopt;  // what was read there, if it could be
};

struct BridgeView {
  AppState* app = nullptr;
  std::string label;
  WebKitWebView* view = nullptr;
  std::uint64_t id = g_next_view.fetch_add(1);
  // Main thread. The answers of this view's documents, by token.
  std::unordered_map<std::string, std::shared_ptr<DocumentAnswers>> answers;
  // Main thread. The calls of all those documents open now.
  std::shared_ptr<std::size_t> in_flight = std::make_shared<std::size_t>(0);
  std::uint64_t messages = 0;  // received so far: the stamps of the documents' last use
  // Main thread. Calls that wait their turn, in the order they came: while
  // one waits, every later call of the view waits behind it.
  std::deque<std::shared_ptr<WaitingCall>> waiting;
  bool routing_waiting = false;  // a call of `waiting` is being routed
  // The last identity judged, as the same document sends call after call.
  std::string judged_url, judged_origin, judged_uri, judged_window;
  std::optional<Caller> judged;

  // Main thread. The sender of a message from the document at `document_url`
  // of origin `document_origin` while the view shows its current page. The
  // window label is that of the window holding the view now; a view that no
  // window of the shell holds (a test harness's) goes by the label it was
  // made with.
  Sender sender_of(std::string document, std::string_view document_origin,
                   std::string_view document_url) {
    Sender out{std::move(document), std::nullopt, app->window_of(view)};
    const std::string& window_label = out.window ? out.window->label : label;
    const char* shown = view ? webkit_web_view_get_uri(view) : nullptr;
    const std::string_view uri = shown ? shown : "";
    if (document_url != judged_url || document_origin != judged_origin || uri != judged_uri ||
        window_label != judged_window) {
      judged_url = document_url;
      judged_origin = document_origin;
      judged_uri = uri;
      judged_window = window_label;
      judged = identify_caller(document_url, document_origin, uri, window_label, label);
    }
    out.caller = judged;
    return out;
  }

  // Main thread. A new document: the answers of earlier ones stay while
  // they hold answers or open calls, up to k_kept_documents.
  void drop_answers() {
    std::erase_if(answers, [](const auto& entry) { return entry.second->idle(); });
    while (answers.size() > k_kept_documents) {
      auto oldest = answers.begin();
      for (auto it = answers.begin(); it != answers.end(); ++it) {
        if (it->second->last_message < oldest->second->last_message) oldest = it;
      }
      answers.erase(oldest);
    }
  }
};

// The shell's second gate over the access table: only the pages its context
// names are served.
bool shell_command_admitted(const AppState& app, const CommandCall& call) {
  const ShellContext* context = app.context.get();
  return context != nullptr && context->access != nullptr &&
         admits_shell_command(*context->access, call.name, call.caller, context->command_origins);
}

void route_plugin_call(BridgeView& bridge_view, const Sender& sender, CommandCall& call,
                       std::string_view envelope) {
  // The channel group's one command is outside the access table.
  if (call.name != channel_fetch_key && !shell_command_admitted(*bridge_view.app, call)) {
    call.reply.reject("Command " + call.name + " not allowed by ACL");
    return;
  }
  GroupCall group_call{*bridge_view.app,
                       {},
                       call,
                       bridge_view.label,
                       bridge_view.view,
                       sender.window,
                       bridge_view.id,
                       sender.document,
                       envelope};
  route_group_call(group_call);
}

// One message as the bridge's world sent it, after the run's key: the sending
// document's token, its security origin, a line feed, its URL, a line feed,
// then one "id:envelope" line per call (none when the world only waits for
// answers).
struct Message {
  std::string document;
  std::string_view origin;
  std::string_view url;
  std::string_view calls;
};

std::optional<Message> split_message(std::string_view text) {
  constexpr std::size_t token_size = 32;
  if (text.size() < token_size) return std::nullopt;
  const auto origin_end = text.find('\n', token_size);
  if (origin_end == std::string_view::npos) return std::nullopt;
  const auto url_end = text.find('\n', origin_end + 1);
  if (url_end == std::string_view::npos) return std::nullopt;
  return Message{std::string(text.substr(0, token_size)),
                 text.substr(token_size, origin_end - token_size),
                 text.substr(origin_end + 1, url_end - origin_end - 1), text.substr(url_end + 1)};
}

// The call id of one "id:envelope" line, as the world writes it (no leading
// zero, at most 15 digits), and the envelope.
std::optional<std::pair<std::uint64_t, std::string_view>> split_call(std::string_view line) {
  const auto colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon > 15 || line[0] == '0') {
    return std::nullopt;
  }
  std::uint64_t id = 0;
  const auto [end, error] = std::from_chars(line.data(), line.data() + colon, id);
  if (error != std::errc{} || end != line.data() + colon) return std::nullopt;
  return std::pair{id, line.substr(colon + 1)};
}

// Main thread. One call of a message whose key matched, read from `envelope`:
// build the CommandCall and route it.
void route_command_call(BridgeView& bridge_view, const Sender& sender, std::string_view envelope,
                        Result<CallEnvelope> read, Reply reply) {
  if (!read) {
    reply.reject(read.error().message);
    return;
  }
  CommandCall call;
  call.name = std::move(read->name);
  call.args = std::move(read->args);
  // The sender is the document that sent the call; its origin must be its
  // address's, and the view must still show a page of that origin, or the
  // call is nobody's and runs nothing.
  if (!sender.caller) {
    reply.reject("Command " + call.name + " not allowed by ACL");
    return;
  }
  call.caller = *sender.caller;
  call.reply = std::move(reply);
  call.events = std::atomic_load(&bridge_view.app->events);

  if (call.name.starts_with("plugin:")) {
    route_plugin_call(bridge_view, sender, call, read->replaced ? *read->replaced : envelope);
    return;
  }
  const CommandDispatcher dispatcher = bridge_view.app->dispatcher;
  if (dispatcher == nullptr || !dispatcher(call)) {
    call.reply.reject("Command " + call.name + " not found");
  }
}

// Main thread. Routes the calls at the front of the view's line, up to one
// still being read.
void route_waiting(BridgeView& bridge_view) {
  if (bridge_view.routing_waiting) return;  // in a call's nested loop: the outer turn goes on
  bridge_view.routing_waiting = true;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{bridge_view.routing_waiting};
  // The answers of the calls routed now leave together, as those of one
  // message do.
  std::vector<std::shared_ptr<DocumentAnswers>> routed;
  std::vector<std::unique_ptr<DocumentAnswers::Routing>> routings;
  while (!bridge_view.waiting.empty() && !bridge_view.waiting.front()->reading) {
    const auto call = std::move(bridge_view.waiting.front());
    bridge_view.waiting.pop_front();
    if (call->large && !call->read) {
      const Reply dropped = std::move(call->reply);  // could not be read: rejected now
      continue;
    }
    auto read = call->large ? std::move(*call->read) : read_call_envelope(call->envelope);
    const Sender sender = bridge_view.sender_of(call->document, call->origin, call->url);
    if (std::find(routed.begin(), routed.end(), call->answers) == routed.end()) {
      routed.push_back(call->answers);
      routings.push_back(std::make_unique<DocumentAnswers::Routing>(*call->answers));
    }
    route_command_call(bridge_view, sender, call->envelope, std::move(read),
                       std::move(call->reply));
  }
}

// Main thread. Reads a large waiting call beside the loop; its view's line
// moves on once it is read.
void read_beside(const std::shared_ptr<BridgeView>& bridge_view,
                 std::shared_ptr<WaitingCall> call) {
  call->reading = true;
  read_beside_the_loop([view = std::weak_ptr(bridge_view), call = std::move(call)] {
    std::optional<Result<CallEnvelope>> read;
    guarded("large call reader", [&] { read = read_call_envelope(call->envelope); });
    post_to_main([view, call, read = std::move(read)]() mutable {
      call->read = std::move(read);
      call->reading = false;
      if (const auto bridge_view = view.lock()) route_waiting(*bridge_view);
    });
  });
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  guarded("bridge call", [&] {
    const auto& shared_view = *static_cast<std::shared_ptr<BridgeView>*>(data);
    auto& bridge_view = *shared_view;
    if (!jsc_value_is_string(value)) return;  // not from our script
    std::unique_ptr<char, decltype(&g_free)> raw(jsc_value_to_string(value), g_free);
    const std::string_view message = raw ? raw.get() : "";
    const auto& key = secrets().key;
    if (message.size() < key.size() || !same_key(message.substr(0, key.size()), key)) {
      return;  // another key: the call goes nowhere
    }
    const auto parts = split_message(message.substr(key.size()));
    if (!parts) return;  // not from our script
    auto& entry = bridge_view.answers[parts->document];
    if (!entry) {
      entry = std::make_shared<DocumentAnswers>(
          bridge_view.app->main_thread == std::thread::id{} ? std::this_thread::get_id()
                                                            : bridge_view.app->main_thread,
          bridge_view.in_flight,
          std::dynamic_pointer_cast<BridgeEvents>(std::atomic_load(&bridge_view.app->events)),
          bridge_view.id);
    }
    entry->last_message = ++bridge_view.messages;
    const auto answers = entry;  // a call may drop the view's table
    answers->hold(reply, jsc_value_get_context(value));
    // Its own: a call may run a nested loop in which the view judges another sender.
    const Sender sender = bridge_view.sender_of(parts->document, parts->origin, parts->url);
    const DocumentAnswers::Routing routing(*answers);
    std::shared_ptr<HeldMessage> held;  // once a call of it waits its turn
    std::string_view calls = parts->calls;
    while (!calls.empty()) {
      const auto end = calls.find('\n');
      const auto line = calls.substr(0, end);
      calls = end == std::string_view::npos ? std::string_view{} : calls.substr(end + 1);
      const auto call = split_call(line);
      if (!call) continue;
      Reply reply = answers->open_call(call->first);
      if (*bridge_view.in_flight > k_max_calls_in_flight) {
        reply.reject(calls_in_flight_text());
        continue;
      }
      const bool large = call->second.size() >= k_large_call_bytes;
      if (!large && bridge_view.waiting.empty()) {
        route_command_call(bridge_view, sender, call->second, read_call_envelope(call->second),
                           std::move(reply));
        continue;
      }
      if (!held) {
        auto lease = waiting_calls_budget().take(message.size());
        if (!lease) {
          reply.reject(calls_waiting_text());
          continue;
        }
        held = std::make_shared<HeldMessage>(HeldMessage{std::move(raw), std::move(*lease)});
      }
      auto waiting = std::make_shared<WaitingCall>(WaitingCall{.message = held,
                                                               .document = parts->document,
                                                               .origin = parts->origin,
                                                               .url = parts->url,
                                                               .envelope = call->second,
                                                               .answers = answers,
                                                               .reply = std::move(reply),
                                                               .large = large});
      bridge_view.waiting.push_back(waiting);
      if (large) read_beside(shared_view, std::move(waiting));
    }
  });
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent load_event, gpointer data) {
  guarded("bridge load", [&] {
    auto& bridge_view = **static_cast<std::shared_ptr<BridgeView>*>(data);
    // A new document: the old page's listeners are gone with it. Its answers
    // stay for it: back from the back/forward cache, it fetches them.
    if (load_event == WEBKIT_LOAD_COMMITTED) {
      if (auto* events = bridge_events_of(*bridge_view.app))
        events->clear_listeners(bridge_view.id);
      bridge_view.drop_answers();
    }
  });
}

// WebKit's own error page puts the error's text into HTML as it is, under the
// failing address. For our content scheme that text names the requested
// path, so a crafted address would run its script as our own content: the
// same page, with the text escaped.
gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
  if (error == nullptr || uri == nullptr ||
      g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR,
                      WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
      g_error_matches(error, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD)) {
    return FALSE;
  }
  gchar* text = g_markup_escape_text(error->message, -1);
  const std::string html = std::string("<html><body>") + text + "</body></html>";
  g_free(text);
  webkit_web_view_load_alternate_html(view, html.c_str(), uri, nullptr);
  return TRUE;
}

void on_view_destroy(GtkWidget*, gpointer data) {
  guarded("bridge view destroyed", [&] {
    auto& bridge_view = **static_cast<std::shared_ptr<BridgeView>*>(data);
    if (auto* events = bridge_events_of(*bridge_view.app)) events->remove_view(bridge_view.id);
    bridge_view.view = nullptr;
    bridge_view.answers.clear();
    bridge_view.waiting.clear();  // rejected; a call being read goes when it is read
  });
}

// The handler shares the view's state; the closure's end releases its share.
void connect_shared(gpointer instance, const char* signal, GCallback callback,
                    const std::shared_ptr<BridgeView>& bridge_view) {
  g_signal_connect_data(
      instance, signal, callback, new std::shared_ptr<BridgeView>(bridge_view),
      [](gpointer p, GClosure*) { delete static_cast<std::shared_ptr<BridgeView>*>(p); },
      GConnectFlags{});
}

}  // namespace

std::string calls_in_flight_text() {
  return "too many calls in flight: at most " + std::to_string(k_max_calls_in_flight) +
         " calls of one web view may wait for their answers at once";
}

std::string calls_waiting_text() {
  return "too many large calls at once: the calls waiting to be read may take at most " +
         std::to_string(k_max_waiting_call_bytes) + " bytes, all web views together";
}

const std::string& world_deliver_name() {
  return secrets().world_deliver;
}

const std::string& page_listeners_name() {
  return secrets().listeners_name;
}

void bridge_install_events(AppState& app) {
  if (std::atomic_load(&app.events)) return;
  std::shared_ptr<EventEmitter> expected;
  std::shared_ptr<EventEmitter> fresh = std::make_shared<BridgeEvents>(app.weak_from_this());
  std::atomic_compare_exchange_strong(&app.events, &expected, fresh);
}

void bridge_prepare(AppState& app, WebKitUserContentManager* ucm, const std::string& label) {
  bridge_install_events(app);
  const auto& s = secrets();

  auto bridge_view = std::make_shared<BridgeView>();
  bridge_view->app = &app;
  bridge_view->label = label;
  g_object_set_data_full(G_OBJECT(ucm), k_view_data, new std::shared_ptr<BridgeView>(bridge_view),
                         [](gpointer p) { delete static_cast<std::shared_ptr<BridgeView>*>(p); });

  // The handler lives in our own world: frames and page script cannot see it.
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, k_handler,
                                                                         bridge_world_name);
  const std::string signal = std::string("script-message-with-reply-received::") + k_handler;
  connect_shared(ucm, signal.c_str(), G_CALLBACK(on_script_message), bridge_view);

  WebKitUserScript* world = webkit_user_script_new_for_world(
      s.world_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, bridge_world_name, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, world);
  webkit_user_script_unref(world);
  WebKitUserScript* page =
      webkit_user_script_new(s.page_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, page);
  webkit_user_script_unref(page);
}

namespace {

// The bridge's state of a web view made with bridge_prepare, or null.
const std::shared_ptr<BridgeView>* bridge_view_of(WebKitWebView* view) {
  WebKitUserContentManager* ucm = view ? webkit_web_view_get_user_content_manager(view) : nullptr;
  return ucm ? static_cast<std::shared_ptr<BridgeView>*>(
                   g_object_get_data(G_OBJECT(ucm), k_view_data))
             : nullptr;
}

}  // namespace

std::uint64_t bridge_view_id(WebKitWebView* view) {
  const auto* found = bridge_view_of(view);
  return found ? (*found)->id : 0;
}

std::size_t bridge_document_count(WebKitWebView* view) {
  const auto* found = bridge_view_of(view);
  return found ? (*found)->answers.size() : 0;
}

void bridge_attach(AppState& app, WebKitWebView* view, const std::string&) {
  const auto* found = bridge_view_of(view);
  if (found == nullptr) return;  // a web view made without bridge_prepare
  const auto& bridge_view = *found;
  bridge_view->view = view;
  if (auto* events = bridge_events_of(app))
    events->add_view(bridge_view->id, view, bridge_view->label);
  connect_shared(view, "load-changed", G_CALLBACK(on_load_changed), bridge_view);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
  connect_shared(view, "destroy", G_CALLBACK(on_view_destroy), bridge_view);
}

}  // namespace shell::gtk
