// The single-instance guard over GDBus. The owner serves its method from a
// thread of its own (own GMainContext and loop, connection made there), so an
// activation never waits for the main loop and the main loop never waits for
// the bus.

#include "shell/single_instance.hpp"

#include <gio/gio.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>
#include <utility>

#include "shell/guarded.hpp"
#include "shell/panic.hpp"

namespace shell {

namespace {

template <auto Fn>
struct FreeWith {
  void operator()(auto* p) const noexcept { Fn(p); }
};
template <class T, auto Fn>
using Owned = std::unique_ptr<T, FreeWith<Fn>>;
using GStr = Owned<gchar, g_free>;
using GErr = Owned<GError, g_error_free>;
using GVar = Owned<GVariant, g_variant_unref>;
using GCtx = Owned<GMainContext, g_main_context_unref>;
using GLoop = Owned<GMainLoop, g_main_loop_unref>;
template <class T>
using GObj = Owned<T, g_object_unref>;
using Connection = GObj<GDBusConnection>;

constexpr const char* kBusDaemon = "org.freedesktop.DBus";
constexpr const char* kBusDaemonPath = "/org/freedesktop/DBus";
constexpr guint32 kDoNotQueue = 4;
constexpr guint32 kPrimaryOwner = 1;
constexpr guint32 kExists = 3;
constexpr guint32 kAlreadyOwner = 4;

constexpr const char* kIntrospection =
    "<node>"
    "  <interface name='org.SingleInstance.DBus'>"
    "    <method name='ExecuteCallback'>"
    "      <arg name='argv' type='as' direction='in'/>"
    "      <arg name='cwd' type='s' direction='in'/>"
    "    </method>"
    "  </interface>"
    "</node>";

// Parsed once, kept for the life of the process.
GDBusInterfaceInfo* interface_info() {
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  return node->interfaces[0];
}

// D-Bus strings must be UTF-8; invalid bytes become U+FFFD rather than
// breaking the message.
std::string valid_utf8(std::string_view text) {
  GStr valid{g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()))};
  return valid.get();
}

Result<Connection> connect_session_bus() {
  const std::string address = session_bus_address();
  GError* raw = nullptr;
  auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  GDBusConnection* c =
      g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, &raw);
  if (!c) {
    GErr e{raw};
    return make_error(e ? e->message : "cannot connect to the session bus");
  }
  return Connection{c};
}

int timeout_ms(std::chrono::milliseconds t) {
  if (t.count() <= 0) return 1;
  return t.count() > G_MAXINT ? G_MAXINT : static_cast<int>(t.count());
}

void close_connection(GDBusConnection* c) {
  if (c && !g_dbus_connection_is_closed(c)) g_dbus_connection_close_sync(c, nullptr, nullptr);
}

std::vector<std::string> process_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    out.emplace_back(all, start, end - start);
    start = end + 1;
  }
  return out;
}

// Empty when the directory is gone or its name is not UTF-8.
std::string current_dir_utf8() {
  Owned<char, std::free> dir{::getcwd(nullptr, 0)};
  if (!dir || !g_utf8_validate(dir.get(), -1, nullptr)) return {};
  return dir.get();
}

[[noreturn]] void end_process(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

// What the served object knows; read only by the bus thread.
struct Service {
  ShellHandle app;
  ActivationCallback callback;
};

void return_error(GDBusMethodInvocation* inv, const char* name, std::string_view message) {
  g_dbus_method_invocation_return_dbus_error(inv, name, valid_utf8(message).c_str());
}

// Calls are dispatched on the bus thread one after another, so activations
// never overlap and need no lock. Every call gets exactly one answer.
void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                    GVariant* params, GDBusMethodInvocation* inv, gpointer user_data) {
  bool answered = false;
  guarded("single-instance activation", [&] {
    if (std::string_view(method) != kSingleInstanceMethod) {
      answered = true;
      return_error(inv, "org.freedesktop.DBus.Error.UnknownMethod", "No such method");
      return;
    }
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(ass)"))) {
      answered = true;
      return_error(inv, "org.freedesktop.DBus.Error.InvalidArgs",
                   "Expected an array of strings and a string");
      return;
    }
    std::vector<std::string> argv;
    GVar list{g_variant_get_child_value(params, 0)};
    const gsize n = g_variant_n_children(list.get());
    argv.reserve(n);
    for (gsize i = 0; i < n; ++i) {
      const gchar* s = nullptr;
      g_variant_get_child(list.get(), i, "&s", &s);
      argv.emplace_back(s);
    }
    const gchar* cwd = nullptr;
    g_variant_get_child(params, 1, "&s", &cwd);

    auto* service = static_cast<Service*>(user_data);
    try {
      service->callback(service->app, std::move(argv), std::string(cwd));
    } catch (const Panic& p) {
      // Contained here: the service goes on serving later launches.
      report_panic(p);
      answered = true;
      return_error(inv, "org.freedesktop.DBus.Error.Failed", p.what());
      return;
    }
    answered = true;
    g_dbus_method_invocation_return_value(inv, nullptr);
  });
  if (!answered) return_error(inv, "org.freedesktop.DBus.Error.Failed", "Activation failed");
}

const GDBusInterfaceVTable kVTable = {on_method_call, nullptr, nullptr, {}};

enum class Claim : std::uint8_t { Owner, Taken, Unavailable };

// The owner's bus thread with its context, loop and connection. Everything
// but stop() and release_name() runs on that thread.
class BusThread {
 public:
  BusThread(ShellHandle app, ActivationCallback callback)
      : m_service{std::move(app), std::move(callback)} {}
  BusThread(const BusThread&) = delete;
  BusThread& operator=(const BusThread&) = delete;
  ~BusThread() { stop(); }

  // Main thread. Starts the thread and waits until the bus has answered the
  // name request. Unless the result is Owner, the thread has ended.
  Claim start(const SingleInstanceNames& names) {
    std::promise<Claim> ready;
    std::future<Claim> result = ready.get_future();
    m_thread = std::thread(
        [this, names, ready = std::move(ready)]() mutable { run(names, std::move(ready)); });
    const Claim claim = result.get();
    if (claim != Claim::Owner) m_thread.join();
    return claim;
  }

  // Main thread, owner only. Gives the name back; any error is ignored, the
  // bus frees the name when the connection closes anyway.
  void release_name(const std::string& bus_name, std::chrono::milliseconds timeout) {
    if (!m_connection) return;
    GVar reply{g_dbus_connection_call_sync(
        m_connection.get(), kBusDaemon, kBusDaemonPath, kBusDaemon, "ReleaseName",
        g_variant_new("(s)", bus_name.c_str()), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
        timeout_ms(timeout), nullptr, nullptr)};
  }

  // Main thread. Ends the loop and joins the thread.
  void stop() {
    if (!m_thread.joinable()) return;
    // A source on the bus context: it quits the loop even if the loop has
    // not started running yet.
    GSource* quit = g_idle_source_new();
    g_source_set_callback(
        quit,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        m_loop.get(), nullptr);
    g_source_attach(quit, m_context.get());
    g_source_unref(quit);
    m_thread.join();
  }

 private:
  void run(const SingleInstanceNames& names, std::promise<Claim> ready) {
    set_panic_thread_name("single-instance");
    pthread_setname_np(pthread_self(), "single-instance");
    m_context.reset(g_main_context_new());
    m_loop.reset(g_main_loop_new(m_context.get(), FALSE));
    g_main_context_push_thread_default(m_context.get());

    Claim claim = Claim::Unavailable;
    guarded("single-instance set-up", [&] { claim = claim_name(names); });
    ready.set_value(claim);
    // Unless this copy owns the name, the main thread now only joins.
    if (claim == Claim::Owner) g_main_loop_run(m_loop.get());
    if (m_registration) g_dbus_connection_unregister_object(m_connection.get(), m_registration);
    m_registration = 0;
    // Calls already queued get their error replies before the connection
    // closes; nothing reaches the callback any more.
    while (g_main_context_iteration(m_context.get(), FALSE)) {
    }
    close_connection(m_connection.get());
    g_main_context_pop_thread_default(m_context.get());
  }

  Claim claim_name(const SingleInstanceNames& names) {
    auto connection = connect_session_bus();
    if (!connection) return Claim::Unavailable;
    m_connection = std::move(connection).value();

    // The object is served before the name is requested, so whoever finds
    // the name owned finds the object behind it.
    m_registration =
        g_dbus_connection_register_object(m_connection.get(), names.object_path.c_str(),
                                          interface_info(), &kVTable, &m_service, nullptr, nullptr);
    if (m_registration == 0) return Claim::Unavailable;

    GVar reply{g_dbus_connection_call_sync(
        m_connection.get(), kBusDaemon, kBusDaemonPath, kBusDaemon, "RequestName",
        g_variant_new("(su)", names.bus_name.c_str(), kDoNotQueue), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr)};
    if (!reply) return Claim::Unavailable;
    guint32 code = 0;
    g_variant_get(reply.get(), "(u)", &code);
    if (code == kPrimaryOwner || code == kAlreadyOwner) return Claim::Owner;
    if (code == kExists) return Claim::Taken;
    return Claim::Unavailable;
  }

  Service m_service;
  std::thread m_thread;
  GCtx m_context;
  GLoop m_loop;
  Connection m_connection;
  guint m_registration = 0;
};

class SingleInstanceGuard final : public Plugin {
 public:
  SingleInstanceGuard(ActivationCallback callback, SingleInstanceOptions options)
      : m_callback(std::move(callback)), m_options(std::move(options)) {}

  std::string_view name() const override { return "single-instance"; }

  Result<void> setup(const ShellHandle& app) override {
    // No identifier, names the bus would refuse, no bus, an error answer:
    // the program runs unguarded, and says nothing about it.
    if (!m_options.identifier) return success();
    m_names = single_instance_names(m_options.identifier(app));
    if (!g_dbus_is_name(m_names.bus_name.c_str()) ||
        g_dbus_is_unique_name(m_names.bus_name.c_str()) ||
        !g_variant_is_object_path(m_names.object_path.c_str()))
      return success();

    auto bus = std::make_unique<BusThread>(app, std::move(m_callback));
    switch (bus->start(m_names)) {
      case Claim::Owner:
        m_bus = std::move(bus);
        return success();
      case Claim::Unavailable:
        return success();
      case Claim::Taken:
        bus.reset();
        hand_over();
        if (m_options.exit)
          m_options.exit(0);
        else
          end_process(0);
        return success();
    }
    return success();
  }

  void on_exit(const ShellHandle&) override {
    if (!m_bus) return;
    m_bus->release_name(m_names.bus_name, m_options.call_timeout);
    m_bus.reset();
  }

 private:
  // A later launch: hand argv and cwd to the running copy and wait a bounded
  // time for its answer, which is ignored either way.
  void hand_over() {
    auto connection = connect_session_bus();
    if (!connection) return;
    const std::vector<std::string> args =
        m_options.arguments ? m_options.arguments() : process_arguments();
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
    for (const auto& a : args) g_variant_builder_add(&list, "s", valid_utf8(a).c_str());
    const std::string cwd = current_dir_utf8();
    GError* error = nullptr;
    GVar reply{g_dbus_connection_call_sync(
        connection->get(), m_names.bus_name.c_str(), m_names.object_path.c_str(),
        std::string(kSingleInstanceInterface).c_str(), std::string(kSingleInstanceMethod).c_str(),
        g_variant_new("(@ass)", g_variant_builder_end(&list), cwd.c_str()), nullptr,
        G_DBUS_CALL_FLAGS_NONE, timeout_ms(m_options.call_timeout), nullptr, &error)};
    // A frozen first copy: this launch still ends, but the user learns why
    // no window came forward.
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
      std::fprintf(stderr,
                   "The running copy did not answer within %lld ms, so its window was not "
                   "brought forward.\n",
                   static_cast<long long>(m_options.call_timeout.count()));
    }
    g_clear_error(&error);
    close_connection(connection->get());
  }

  ActivationCallback m_callback;
  SingleInstanceOptions m_options;
  SingleInstanceNames m_names;
  std::unique_ptr<BusThread> m_bus;
};

}  // namespace

SingleInstanceNames single_instance_names(std::string_view identifier) {
  std::string id(identifier);
  for (char& c : id)
    if (c == '.' || c == '-') c = '_';
  return {"org." + id + ".SingleInstance", "/org/" + id + "/SingleInstance"};
}

std::string session_bus_address() {
  if (const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS")) return env;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string dir =
      runtime ? std::string(runtime) : "/run/user/" + std::to_string(::geteuid());
  return "unix:path=" + dir + "/bus";
}

std::unique_ptr<Plugin> make_single_instance_guard(ActivationCallback callback,
                                                   SingleInstanceOptions options) {
  return std::make_unique<SingleInstanceGuard>(std::move(callback), std::move(options));
}

}  // namespace shell
