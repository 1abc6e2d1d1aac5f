// The store in memory: values, change events, the delayed save and the
// registry of open stores.

#include <asio/steady_timer.hpp>

#include "shell/guarded.hpp"
#include "shell/store.hpp"
#include "shell/task_runtime.hpp"

namespace shell {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// One delayed save. The deadline moves on every change; the timer task
// writes once it wakes up past the deadline, unless cancelled first.
struct AppDataStore::PendingSave {
  explicit PendingSave(asio::io_context& io) : timer(io) {}
  asio::steady_timer timer;
  Clock::time_point deadline;  // guarded by the store's pending lock
  bool cancelled = false;      // guarded by the store's pending lock
};

std::shared_ptr<AppDataStore> AppDataStore::create(std::filesystem::path path,
                                                   StoreOptions options) {
  return std::shared_ptr<AppDataStore>(new AppDataStore(std::move(path), std::move(options)));
}

AppDataStore::AppDataStore(std::filesystem::path path, StoreOptions options)
    : m_path(std::move(path)), m_options(std::move(options)) {}

AppDataStore::~AppDataStore() {
  bool pending = false;
  {
    std::lock_guard lock(m_pending_mutex);
    if (m_pending) {
      m_pending->cancelled = true;
      m_pending.reset();
      pending = true;
    }
  }
  // Changes still waiting for their delayed save are not lost at release.
  if (pending) guarded("store release", [this] { (void)write_now(); });
}

void AppDataStore::load() {
  json values = load_store_file(m_path);
  std::lock_guard lock(m_contents_mutex);
  m_values = std::move(values);
}

std::optional<json> AppDataStore::get(std::string_view key) const {
  std::lock_guard lock(m_contents_mutex);
  auto it = m_values.find(key);
  if (it == m_values.end()) return std::nullopt;
  return *it;
}

void AppDataStore::set(std::string key, json value) {
  // Looked up before the contents lock: the exit save holds the registry
  // lock while it takes the contents lock.
  std::optional<std::uint32_t> id;
  if (auto registry = m_options.registry.lock()) id = registry->resource_id(m_path);
  {
    std::lock_guard lock(m_contents_mutex);
    json& slot = m_values[key];
    slot = std::move(value);
    // Still under the lock, so listeners see changes in the order made.
    emit_change(key, slot, id);
  }
  schedule_save();
}

void AppDataStore::emit_change(const std::string& key, const json& value,
                               std::optional<std::uint32_t> id) {
  if (!m_options.events) return;
  try {
    // Members in this order; a path that is not UTF-8 cannot be sent.
    std::string payload = "{\"path\":" + json(m_path.string()).dump() +
                          ",\"resourceId\":" + (id ? std::to_string(*id) : "null") +
                          ",\"key\":" + json(key).dump() + ",\"value\":" + value.dump() +
                          ",\"exists\":true}";
    if (auto emitter = m_options.events()) (void)emitter->emit(kStoreChangeEvent, payload);
  } catch (const json::exception&) {
  }
}

bool AppDataStore::save_pending() const {
  std::lock_guard lock(m_pending_mutex);
  return m_pending != nullptr;
}

void AppDataStore::schedule_save() {
  std::lock_guard lock(m_pending_mutex);
  const auto deadline = Clock::now() + m_options.save_delay;
  if (m_pending) {
    m_pending->deadline = deadline;  // restart the wait
    return;
  }
  m_pending = std::make_shared<PendingSave>(get_task_runtime());
  m_pending->deadline = deadline;
  arm(m_pending);
}

// Pending lock held: only the owner of the lock touches the timer.
void AppDataStore::arm(const std::shared_ptr<PendingSave>& pending) {
  pending->timer.expires_at(pending->deadline);
  pending->timer.async_wait([weak = weak_from_this(), pending](const asio::error_code&) {
    guarded("store delayed save", [&] { on_timer(weak, pending); });
  });
}

void AppDataStore::on_timer(std::weak_ptr<AppDataStore> weak,
                            std::shared_ptr<PendingSave> pending) {
  auto self = weak.lock();
  if (!self) return;  // released: the release wrote the file
  {
    std::lock_guard lock(self->m_pending_mutex);
    if (pending->cancelled) return;
    if (Clock::now() < pending->deadline) {
      self->arm(pending);  // changed while waiting: wait again from the last change
      return;
    }
    if (self->m_pending == pending) self->m_pending.reset();
  }
  // A failed delayed save is dropped; the next change or the exit tries again.
  (void)self->write_now();
}

Result<void> AppDataStore::save() {
  {
    std::lock_guard lock(m_pending_mutex);
    if (m_pending) {
      m_pending->cancelled = true;
      m_pending.reset();
    }
  }
  return write_now();
}

Result<void> AppDataStore::write_now() {
  std::lock_guard write_lock(m_write_mutex);
  std::string text;
  {
    std::lock_guard lock(m_contents_mutex);
    text = serialize_store(m_values);
  }
  auto result = write_store_file(m_path, text);
  m_write_count.fetch_add(1);
  return result;
}

StoreRegistry::StoreRegistry(AddResource add_resource) : m_add_resource(std::move(add_resource)) {}

std::shared_ptr<AppDataStore> StoreRegistry::open(
    const std::filesystem::path& path, std::function<std::shared_ptr<EventEmitter>()> events,
    std::chrono::milliseconds save_delay) {
  std::lock_guard lock(m_mutex);
  if (auto it = m_stores.find(path); it != m_stores.end()) return it->second.store;
  auto store =
      AppDataStore::create(path, StoreOptions{save_delay, std::move(events), weak_from_this()});
  store->load();
  std::uint32_t id = 0;
  if (m_add_resource) {
    id = m_add_resource(store);
  } else {
    id = m_next_id++;
    if (m_next_id == 0) m_next_id = 1;
  }
  m_stores.emplace(path, Entry{store, id});
  return store;
}

std::optional<std::uint32_t> StoreRegistry::resource_id(const std::filesystem::path& path) const {
  std::lock_guard lock(m_mutex);
  auto it = m_stores.find(path);
  if (it == m_stores.end()) return std::nullopt;
  return it->second.resource_id;
}

void StoreRegistry::save_all() {
  std::lock_guard lock(m_mutex);
  for (auto& [path, entry] : m_stores) {
    guarded("store exit save", [&] { (void)entry.store->save(); });
  }
}

std::optional<json> store_get(const AppDataStore& store, std::string_view key) {
  return store.get(key);
}

void store_set(AppDataStore& store, std::string key, json value) {
  store.set(std::move(key), std::move(value));
}

}  // namespace shell
