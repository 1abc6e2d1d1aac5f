// The store plug-in: the registry of open stores, its exit save, and opening
// a store in the per-user data folder.

#include <memory>
#include <string>

#include "app/app_state.hpp"
#include "shell/app.hpp"
#include "shell/store.hpp"

namespace shell {

namespace {

// A store as the application's resource table holds it: its id there is
// the "resourceId" of its change events, unique among what pages can name.
class StoreResource final : public gtk::Resource {
 public:
  explicit StoreResource(std::shared_ptr<AppDataStore> store) : m_store(std::move(store)) {}
  std::string_view kind() const override { return "store"; }

 private:
  std::shared_ptr<AppDataStore> m_store;
};

class StorePlugin final : public Plugin {
 public:
  std::string_view name() const override { return "store"; }

  Result<void> setup(const ShellHandle& app) override {
    std::weak_ptr<AppState> weak = app.state().weak_from_this();
    m_registry = std::make_shared<StoreRegistry>(
        [weak](std::shared_ptr<AppDataStore> store) -> std::uint32_t {
          auto state = weak.lock();
          // Stores are opened through a live application only.
          return state ? state->resources.add_to_app(
                             std::make_shared<StoreResource>(std::move(store)))
                       : 0;
        });
    return success();
  }

  // The final exit event: every open store is written, changed or not.
  void on_exit(const ShellHandle&) override {
    if (m_registry) m_registry->save_all();
  }

  const std::shared_ptr<StoreRegistry>& registry() const { return m_registry; }

 private:
  std::shared_ptr<StoreRegistry> m_registry;
};

}  // namespace

std::unique_ptr<Plugin> make_store_plugin() {
  return std::make_unique<StorePlugin>();
}

Result<std::shared_ptr<AppDataStore>> open_store(const ShellHandle& app,
                                                 const std::string& file_name) {
  std::shared_ptr<StoreRegistry> registry;
  for (auto& plugin : app.state().plugins) {
    if (auto* store = dynamic_cast<StorePlugin*>(plugin.get())) registry = store->registry();
  }
  if (!registry) return make_error("the store plug-in is not set up");
  auto dir = app_data_dir(app);
  if (!dir) return std::move(dir).take_error();
  // The store outlives nothing of the application: it asks for the emitter
  // at each change instead of holding the application.
  std::weak_ptr<AppState> weak = app.state().weak_from_this();
  auto events = [weak]() -> std::shared_ptr<EventEmitter> {
    auto state = weak.lock();
    return state ? app_events(ShellHandle(std::move(state))) : nullptr;
  };
  return registry->open(*dir / file_name, std::move(events));
}

}  // namespace shell
