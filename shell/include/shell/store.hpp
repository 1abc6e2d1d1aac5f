#pragma once
// The per-user key-value store kept in a JSON file. Loaded once when opened,
// written whole 100 ms after the last change and once more at exit; every
// recorded value is announced to page script as "store://change".
//
// The store itself (file format, loading, writing, delayed saving) needs no
// display; the plug-in and open_store bind it to the application.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/command.hpp"
#include "shell/result.hpp"

namespace shell {

class Plugin;
class ShellHandle;

inline constexpr const char* kStoreChangeEvent = "store://change";
inline constexpr std::chrono::milliseconds kStoreSaveDelay{100};

// --- The file -------------------------------------------------------------

// Any thread. The members of the one JSON object that `text` holds. Anything
// else (a byte-order mark, trailing text other than white space, a top level
// that is not an object, invalid UTF-8) gives an empty object.
nlohmann::json parse_store_text(std::string_view text);

// Any thread. parse_store_text of the file's content; an unreadable or
// missing file gives an empty object. The staging folders that a killed
// writer left in the file's folder are removed first (remove_stale_staging).
nlohmann::json load_store_file(const std::filesystem::path& path);

// Any thread. The written form: two-space indent, nested members sorted by
// key, "{}" for an empty store, no final newline. Numbers keep their kind.
std::string serialize_store(const nlohmann::json& values);

// Any thread. Replaces the file with `text` atomically: a staged file of the
// same folder is written, synced and put in its place (StagedFile), so a
// crash leaves either the old or the new content and, but for a staging
// folder the next load removes, nothing else. Missing folders are created.
Result<void> write_store_file(const std::filesystem::path& path, std::string_view text);

// --- The store ------------------------------------------------------------

class StoreRegistry;

struct StoreOptions {
  std::chrono::milliseconds save_delay = kStoreSaveDelay;
  // Gives the emitter for change events; may be empty or give null, in which
  // case changes are not announced.
  std::function<std::shared_ptr<EventEmitter>()> events;
  // Where the store's resource id is looked up for each change event.
  std::weak_ptr<StoreRegistry> registry;
};

// One open store file. Always held through a shared_ptr (create()). Every
// member function may be called from any thread.
class AppDataStore : public std::enable_shared_from_this<AppDataStore> {
 public:
  // An empty store for `path`; nothing is read here.
  static std::shared_ptr<AppDataStore> create(std::filesystem::path path, StoreOptions options);
  // A pending delayed save is cancelled and the file written at once.
  ~AppDataStore();
  AppDataStore(const AppDataStore&) = delete;
  AppDataStore& operator=(const AppDataStore&) = delete;

  const std::filesystem::path& path() const { return m_path; }

  // Replaces the values with the file's content (empty when malformed).
  void load();
  // A copy of the value under exactly `key`, or nothing.
  std::optional<nlohmann::json> get(std::string_view key) const;
  // Records the value, announces it and (re)starts the delayed save.
  void set(std::string key, nlohmann::json value);
  // Cancels a pending delayed save and writes the file now.
  Result<void> save();

  bool save_pending() const;
  // Writes finished so far, failed ones included (delayed, immediate, at release).
  std::uint64_t write_count() const { return m_write_count.load(); }

 private:
  struct PendingSave;
  AppDataStore(std::filesystem::path path, StoreOptions options);
  void schedule_save();
  void arm(const std::shared_ptr<PendingSave>& pending);
  static void on_timer(std::weak_ptr<AppDataStore> weak, std::shared_ptr<PendingSave> pending);
  Result<void> write_now();
  void emit_change(const std::string& key, const nlohmann::json& value,
                   std::optional<std::uint32_t> id);

  const std::filesystem::path m_path;
  const StoreOptions m_options;

  mutable std::mutex m_contents_mutex;  // guards m_values
  nlohmann::json m_values = nlohmann::json::object();

  mutable std::mutex m_pending_mutex;  // guards m_pending and every PendingSave
  std::shared_ptr<PendingSave> m_pending;

  // Taken before the contents lock by every write, so that writes reach the
  // disk in the order their content was taken, while a store_set never waits
  // for a disk sync.
  std::mutex m_write_mutex;
  std::atomic<std::uint64_t> m_write_count{0};
};

// The open stores of one application, keyed by resolved file path. Always
// held through a shared_ptr. Any thread.
class StoreRegistry : public std::enable_shared_from_this<StoreRegistry> {
 public:
  // Puts a newly opened store into the application's resource table and
  // gives its id there. Called under the registry's lock.
  using AddResource = std::function<std::uint32_t(std::shared_ptr<AppDataStore>)>;
  // Without a table (display-free uses) the registry numbers its stores
  // from 1 itself.
  explicit StoreRegistry(AddResource add_resource = {});

  // The store open for `path`, or a new one loaded from the file.
  std::shared_ptr<AppDataStore> open(const std::filesystem::path& path,
                                     std::function<std::shared_ptr<EventEmitter>()> events,
                                     std::chrono::milliseconds save_delay = kStoreSaveDelay);
  std::optional<std::uint32_t> resource_id(const std::filesystem::path& path) const;
  // Saves every registered store; a failure does not stop the others.
  void save_all();

 private:
  struct Entry {
    std::shared_ptr<AppDataStore> store;
    std::uint32_t resource_id;
  };
  const AddResource m_add_resource;
  mutable std::mutex m_mutex;
  std::map<std::filesystem::path, Entry> m_stores;
  std::uint32_t m_next_id = 1;
};

// Main thread. The store plug-in ("store"): its set-up creates the registry,
// its exit handling saves every open store.
std::unique_ptr<Plugin> make_store_plugin();

// Main thread. The store for `file_name` in the per-user data folder, shared
// with every other opener of the same file. Fails when the folder cannot be
// determined or the store plug-in is not set up.
Result<std::shared_ptr<AppDataStore>> open_store(const ShellHandle& app,
                                                 const std::string& file_name);

// Any thread. A copy of the value under `key`, or nothing.
std::optional<nlohmann::json> store_get(const AppDataStore& store, std::string_view key);

// Any thread. Records the value, emits "store://change", schedules the save.
void store_set(AppDataStore& store, std::string key, nlohmann::json value);

}  // namespace shell
