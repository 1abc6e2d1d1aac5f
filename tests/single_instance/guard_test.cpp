// The guard against the real session bus of the test session: one process
// plays both copies (two guards, two connections), with the exit injected.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include "harness.hpp"
#include "shell/panic.hpp"
#include "shell/single_instance.hpp"
#include "support/env.hpp"
#include "support/patience.hpp"
#include "support/temp_home.hpp"

namespace {

using namespace std::chrono_literals;
using si_test::BusClient;
using testing_support::ScopedEnv;

struct Activation {
  std::vector<std::string> argv;
  std::string cwd;
};

// Records activations, which arrive on the guard's bus thread.
class Recorder {
 public:
  shell::ActivationCallback callback() {
    return [this](const shell::ShellHandle&, std::vector<std::string> argv, std::string cwd) {
      std::lock_guard lock(m_mutex);
      m_calls.push_back({std::move(argv), std::move(cwd)});
      m_changed.notify_all();
    };
  }
  std::vector<Activation> calls() {
    std::lock_guard lock(m_mutex);
    return m_calls;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Activation> m_calls;
};

std::string current_dir() {
  char* d = ::getcwd(nullptr, 0);
  std::string s = d ? d : "";
  std::free(d);
  return s;
}

class Guard : public testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
      GTEST_SKIP() << "needs a session bus: run under tools/test-session.sh";
    m_bus = std::make_unique<BusClient>();
    m_id = si_test::unique_identifier("guard");
    m_names = shell::single_instance_names(m_id);
  }

  // A guard for this test's identifier; a later launch's exit is recorded.
  std::unique_ptr<shell::Plugin> make(shell::ActivationCallback cb,
                                      std::vector<std::string> args = {"prog"},
                                      std::chrono::milliseconds timeout = 10s) {
    shell::SingleInstanceOptions o;
    o.identifier = [id = m_id](const shell::ShellHandle&) { return id; };
    o.arguments = [args] { return args; };
    o.exit = [this](int status) { m_exits.push_back(status); };
    o.call_timeout = timeout;
    return shell::make_single_instance_guard(std::move(cb), std::move(o));
  }

  void setup(shell::Plugin& guard) { ASSERT_TRUE(guard.setup(m_app).ok()); }

  // Calls the served method directly; the D-Bus error name, or "" on success.
  std::string call(GVariant* params, const char* method = "ExecuteCallback",
                   const char* iface = "org.SingleInstance.DBus") {
    GError* error = nullptr;
    GVariant* r = g_dbus_connection_call_sync(
        m_bus->get(), m_names.bus_name.c_str(), m_names.object_path.c_str(), iface, method, params,
        nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    if (r) {
      g_variant_unref(r);
      return "";
    }
    gchar* remote = g_dbus_error_get_remote_error(error);
    std::string name = remote ? remote : error->message;
    g_free(remote);
    g_error_free(error);
    return name;
  }

  static GVariant* args_of(std::initializer_list<const char*> argv, const char* cwd) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
    for (const char* a : argv) g_variant_builder_add(&b, "s", a);
    return g_variant_new("(@ass)", g_variant_builder_end(&b), cwd);
  }

  const shell::ShellHandle m_app{nullptr};
  std::unique_ptr<BusClient> m_bus;
  std::string m_id;
  shell::SingleInstanceNames m_names;
  std::vector<int> m_exits;
};

TEST(SingleInstanceNames, FormedFromTheIdentifier) {
  struct Case {
    const char* identifier;
    const char* bus_name;
    const char* path;
  } cases[] = {
      {"com.vlr.app.desktop", "org.com_vlr_app_desktop.SingleInstance",
       "/org/com_vlr_app_desktop/SingleInstance"},
      {"my-app.x-y", "org.my_app_x_y.SingleInstance", "/org/my_app_x_y/SingleInstance"},
      {"Plain9", "org.Plain9.SingleInstance", "/org/Plain9/SingleInstance"},
  };
  for (const auto& c : cases) {
    auto n = shell::single_instance_names(c.identifier);
    EXPECT_EQ(n.bus_name, c.bus_name) << c.identifier;
    EXPECT_EQ(n.object_path, c.path) << c.identifier;
  }
}

TEST(SingleInstanceAddress, FollowsTheEnvironment) {
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS"), runtime("XDG_RUNTIME_DIR");
  struct Case {
    std::optional<std::string> bus, runtime;
    std::string expected;
  } cases[] = {
      {"unix:path=/x/y", "/run/elsewhere", "unix:path=/x/y"},
      {"", "/run/elsewhere", ""},
      {std::nullopt, "/tmp/rt", "unix:path=/tmp/rt/bus"},
      {std::nullopt, std::nullopt, "unix:path=/run/user/" + std::to_string(::geteuid()) + "/bus"},
  };
  for (const auto& c : cases) {
    bus.set(c.bus);
    runtime.set(c.runtime);
    EXPECT_EQ(shell::session_bus_address(), c.expected);
  }
}

TEST_F(Guard, FirstCopyOwnsTheNameAndServesTheMethod) {
  Recorder rec;
  auto guard = make(rec.callback());
  setup(*guard);
  EXPECT_TRUE(m_exits.empty());
  ASSERT_TRUE(m_bus->owner_of(m_names.bus_name).has_value());

  // The object describes its one method and its two in-arguments.
  GVariant* xml = g_dbus_connection_call_sync(
      m_bus->get(), m_names.bus_name.c_str(), m_names.object_path.c_str(),
      "org.freedesktop.DBus.Introspectable", "Introspect", nullptr, G_VARIANT_TYPE("(s)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  ASSERT_NE(xml, nullptr);
  const gchar* text = nullptr;
  g_variant_get(xml, "(&s)", &text);
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(text, nullptr);
  ASSERT_NE(node, nullptr);
  GDBusInterfaceInfo* iface = g_dbus_node_info_lookup_interface(node, "org.SingleInstance.DBus");
  ASSERT_NE(iface, nullptr);
  GDBusMethodInfo* method = g_dbus_interface_info_lookup_method(iface, "ExecuteCallback");
  ASSERT_NE(method, nullptr);
  ASSERT_NE(method->in_args[0], nullptr);
  ASSERT_NE(method->in_args[1], nullptr);
  EXPECT_EQ(method->in_args[2], nullptr);
  EXPECT_STREQ(method->in_args[0]->name, "argv");
  EXPECT_STREQ(method->in_args[0]->signature, "as");
  EXPECT_STREQ(method->in_args[1]->name, "cwd");
  EXPECT_STREQ(method->in_args[1]->signature, "s");
  EXPECT_EQ(method->out_args ? method->out_args[0] : nullptr, nullptr);
  EXPECT_EQ(iface->signals ? iface->signals[0] : nullptr, nullptr);
  EXPECT_EQ(iface->properties ? iface->properties[0] : nullptr, nullptr);
  g_dbus_node_info_unref(node);
  g_variant_unref(xml);
}

TEST_F(Guard, LaterLaunchHandsOverArgumentsAndCwdThenExitsZero) {
  Recorder rec;
  auto first = make(rec.callback());
  setup(*first);
  const auto owner = m_bus->owner_of(m_names.bus_name);

  Recorder unused;
  auto later = make(unused.callback(), {"/opt/velloran/bin/app", "--flag", "two words"});
  setup(*later);

  EXPECT_EQ(m_exits, std::vector<int>{0});
  // The answer leaves only after the callback returned: no waiting needed.
  auto calls = rec.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argv,
            (std::vector<std::string>{"/opt/velloran/bin/app", "--flag", "two words"}));
  EXPECT_EQ(calls[0].cwd, current_dir());
  EXPECT_TRUE(unused.calls().empty());
  EXPECT_EQ(m_bus->owner_of(m_names.bus_name), owner);
}

TEST_F(Guard, ArgumentsThatAreNotUtf8ArriveLossily) {
  Recorder rec;
  auto first = make(rec.callback());
  setup(*first);
  auto later = make(nullptr, {"prog", "caf\xc3\xa9", "\xff\xfeok", ""});
  setup(*later);
  EXPECT_EQ(m_exits, std::vector<int>{0});
  auto calls = rec.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argv,
            (std::vector<std::string>{"prog", "caf\xc3\xa9", "\xef\xbf\xbd\xef\xbf\xbdok", ""}));
}

TEST_F(Guard, EveryCallIsAnsweredAndAFailedActivationLeavesTheServiceRunning) {
  std::atomic<int> seen{0};
  auto first = make([&seen](const shell::ShellHandle&, std::vector<std::string>, std::string) {
    ++seen;
    if (seen == 1) shell::panic("src/test:1:2", "Sorry, no window found");
    if (seen == 2) throw std::runtime_error("plain failure");
  });
  setup(*first);

  testing::internal::CaptureStderr();
  EXPECT_EQ(call(args_of({"a"}, "/")), "org.freedesktop.DBus.Error.Failed");
  EXPECT_EQ(call(args_of({"a"}, "/")), "org.freedesktop.DBus.Error.Failed");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(
      err.find("thread 'single-instance' panicked at src/test:1:2:\nSorry, no window found\n"),
      std::string::npos)
      << err;
  EXPECT_NE(err.find("plain failure"), std::string::npos) << err;

  // Later launches are still served, and answered: the launch did not give
  // up waiting.
  auto later = make(nullptr, {"prog"}, testing_support::patient(20s));
  testing::internal::CaptureStderr();
  setup(*later);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(m_exits, std::vector<int>{0});
  EXPECT_EQ(call(args_of({}, "")), "");
  EXPECT_EQ(seen, 4);
}

TEST_F(Guard, MalformedCallsGetErrorRepliesAndNoActivation) {
  Recorder rec;
  auto first = make(rec.callback());
  setup(*first);
  // dbus-send, unlike gdbus, sends whatever it is given without checking the
  // signature first.
  const std::string to = " --dest=" + m_names.bus_name + " ";
  const std::string path = m_names.object_path;
  struct Case {
    std::string args;
    const char* error;
  } cases[] = {
      {path + " org.SingleInstance.DBus.ExecuteCallback int32:42", "InvalidArgs"},
      {path + " org.SingleInstance.DBus.ExecuteCallback array:string:a", "InvalidArgs"},
      {path + " org.SingleInstance.DBus.ExecuteCallback string:a array:string:b", "InvalidArgs"},
      {path + " org.SingleInstance.DBus.ExecuteCallback array:string:a string:/ string:x",
       "InvalidArgs"},
      {path + " org.SingleInstance.DBus.Other array:string:a string:/", "UnknownMethod"},
      {path + " org.Elsewhere.ExecuteCallback array:string:a string:/", "UnknownMethod"},
      {"/org/elsewhere org.SingleInstance.DBus.ExecuteCallback array:string:a string:/", "Unknown"},
  };
  for (const auto& c : cases) {
    const auto [status, out] =
        si_test::capture("dbus-send --session --print-reply" + to + c.args + " 2>&1");
    EXPECT_NE(status, 0) << c.args << "\n" << out;
    EXPECT_NE(out.find(std::string("org.freedesktop.DBus.Error.") + c.error), std::string::npos)
        << c.args << "\n"
        << out;
  }
  EXPECT_TRUE(rec.calls().empty());

  // Any client with the right signature gets an empty answer.
  const std::string ok = "gdbus call --session --dest " + m_names.bus_name + " --object-path " +
                         path +
                         " --method org.SingleInstance.DBus.ExecuteCallback \"['x', 'y']\" "
                         "\"'/somewhere'\" 2>&1";
  const auto [status, out] = si_test::capture(ok);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out, "()\n");
  auto calls = rec.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(calls[0].cwd, "/somewhere");
}

// A name held by someone else that never answers, or serves nothing: the
// later launch still ends, with status 0, in bounded time.
TEST_F(Guard, LaterLaunchNeverHangsOnAnUnhelpfulOwner) {
  for (bool serves : {false, true}) {
    SCOPED_TRACE(serves ? "owner never answers" : "owner serves no object");
    m_id = si_test::unique_identifier("stuck");
    m_names = shell::single_instance_names(m_id);
    BusClient squatter;
    std::vector<GDBusMethodInvocation*> held;
    guint reg = 0;
    if (serves) {
      static const GDBusInterfaceVTable vtable = {
          [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
             GDBusMethodInvocation* inv, gpointer user) {
            static_cast<std::vector<GDBusMethodInvocation*>*>(user)->push_back(inv);
          },
          nullptr,
          nullptr,
          {}};
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
          "<node><interface name='org.SingleInstance.DBus'><method name='ExecuteCallback'>"
          "<arg type='as' direction='in'/><arg type='s' direction='in'/></method></interface>"
          "</node>",
          nullptr);
      reg =
          g_dbus_connection_register_object(squatter.get(), m_names.object_path.c_str(),
                                            node->interfaces[0], &vtable, &held, nullptr, nullptr);
      g_dbus_node_info_unref(node);
      ASSERT_NE(reg, 0u);
    }
    ASSERT_EQ(squatter.request_name(m_names.bus_name), 1u);

    m_exits.clear();
    auto later = make(nullptr, {"prog"}, 300ms);
    testing::internal::CaptureStderr();
    setup(*later);
    // An owner that never answers is waited for no longer than the launch's
    // limit; one that serves nothing answers with an error at once.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              serves ? "The running copy did not answer within 300 ms, so its window was not "
                       "brought forward.\n"
                     : "");
    EXPECT_EQ(m_exits, std::vector<int>{0});
    if (reg) g_dbus_connection_unregister_object(squatter.get(), reg);
    for (auto* inv : held) g_object_unref(inv);
  }
}

TEST_F(Guard, WithoutAUsableBusTheProgramRunsUnguarded) {
  ScopedEnv env("DBUS_SESSION_BUS_ADDRESS");
  const std::string real = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  testing_support::TempDir dir;
  for (std::string address : {"unix:path=" + (dir.path() / "nothing-listens").string(),
                              std::string("not an address"), std::string("")}) {
    SCOPED_TRACE(address);
    env.set(address);
    Recorder rec;
    auto first = make(rec.callback());
    auto second = make(rec.callback());
    setup(*first);
    setup(*second);
    EXPECT_TRUE(m_exits.empty());
    first->on_exit(m_app);
    env.set(real);
    EXPECT_FALSE(m_bus->owner_of(m_names.bus_name).has_value());
  }
}

TEST_F(Guard, ExitHookGivesTheNameBack) {
  Recorder rec;
  auto first = make(rec.callback());
  setup(*first);
  ASSERT_TRUE(m_bus->owner_of(m_names.bus_name).has_value());
  first->on_exit(m_app);
  EXPECT_FALSE(m_bus->owner_of(m_names.bus_name).has_value());
  // The object is gone with it, and the next launch becomes the first copy.
  EXPECT_NE(call(args_of({"a"}, "/")), "");
  auto next = make(rec.callback());
  setup(*next);
  EXPECT_TRUE(m_exits.empty());
  EXPECT_TRUE(m_bus->owner_of(m_names.bus_name).has_value());
  EXPECT_TRUE(rec.calls().empty());
}

TEST_F(Guard, DroppingTheGuardStopsServingWithoutAnExitEvent) {
  Recorder rec;
  auto first = make(rec.callback());
  setup(*first);
  first.reset();
  EXPECT_TRUE(si_test::eventually([&] { return !m_bus->owner_of(m_names.bus_name); }));
}

}  // namespace
