#include "web/asset_scheme.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <variant>

#include "app/app_state.hpp"

namespace shell::gtk {

namespace {

// ---- a file read up to a fixed size --------------------------------------

// An input stream over an open file that ends after `left` bytes, so a file
// that grows while it is served is still read only as far as its size when
// it was opened. The engine reads it off the main thread (an input stream
// that cannot be polled is read on GIO's worker threads).
struct FileSlice {
  GInputStream parent_instance;
  int fd;
  guint64 left;
};

struct FileSliceClass {
  GInputStreamClass parent_class;
};

G_DEFINE_TYPE(FileSlice, file_slice, G_TYPE_INPUT_STREAM)

FileSlice* slice_of(gpointer p) {
  return reinterpret_cast<FileSlice*>(p);
}

gssize file_slice_read(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable,
                       GError** error) {
  FileSlice* self = slice_of(stream);
  if (g_cancellable_set_error_if_cancelled(cancellable, error)) return -1;
  const auto want = static_cast<std::size_t>(std::min<guint64>(count, self->left));
  if (want == 0) return 0;
  for (;;) {
    const ssize_t n = ::read(self->fd, buffer, want);
    if (n >= 0) {
      self->left -= static_cast<guint64>(n);
      return n;
    }
    if (errno != EINTR) break;
  }
  const int e = errno;
  g_set_error_literal(error, G_IO_ERROR, g_io_error_from_errno(e), g_strerror(e));
  return -1;
}

gboolean file_slice_close(GInputStream* stream, GCancellable*, GError**) {
  FileSlice* self = slice_of(stream);
  if (self->fd >= 0) ::close(self->fd);
  self->fd = -1;
  return TRUE;
}

void file_slice_finalize(GObject* object) {
  FileSlice* self = slice_of(object);
  if (self->fd >= 0) ::close(self->fd);
  G_OBJECT_CLASS(file_slice_parent_class)->finalize(object);
}

void file_slice_class_init(FileSliceClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = file_slice_finalize;
  G_INPUT_STREAM_CLASS(klass)->read_fn = file_slice_read;
  G_INPUT_STREAM_CLASS(klass)->close_fn = file_slice_close;
}

void file_slice_init(FileSlice* self) {
  self->fd = -1;
  self->left = 0;
}

// Takes the descriptor.
GInputStream* file_slice_new(int fd, guint64 size) {
  auto* self = slice_of(g_object_new(file_slice_get_type(), nullptr));
  self->fd = fd;
  self->left = size;
  return G_INPUT_STREAM(self);
}

// ---- one request ------------------------------------------------------------

struct Served {
  int fd = -1;
  std::uint64_t size = 0;
  std::string mime_type;
};

struct Refused {
  guint status;  // the HTTP status the page sees
  std::string text;
};

std::string mime_type_of(const char* path) {
  gchar* type = g_content_type_guess(path, nullptr, 0, nullptr);
  gchar* mime = type ? g_content_type_get_mime_type(type) : nullptr;
  std::string out = mime ? mime : "application/octet-stream";
  g_free(mime);
  g_free(type);
  return out;
}

// The real path of what `fd` is open on, as the kernel knows it.
std::string opened_path(int fd) {
  char buf[PATH_MAX + 1];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return {};
  return std::string(buf, static_cast<std::size_t>(n));
}

// The absolute file path a request names, or none.
std::optional<std::string> requested_path(WebKitURISchemeRequest* request) {
  const std::string prefix = std::string(asset_scheme) + "://" + std::string(asset_host) + "/";
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* raw = webkit_uri_scheme_request_get_path(request);
  if (!uri || !raw || !std::string_view(uri).starts_with(prefix)) return std::nullopt;
  // Unescaping fails on an escaped NUL: no file has such a name.
  gchar* unescaped = g_uri_unescape_string(raw, nullptr);
  if (!unescaped) return std::nullopt;
  std::string path = unescaped;
  g_free(unescaped);
  // "/%2Fsrv%2Fa" gives "//srv/a": the first "/" only ends the host.
  if (path.starts_with("//")) path.erase(0, 1);
  if (!path.starts_with('/') || path.size() > PATH_MAX) return std::nullopt;
  return path;
}

// Where a path whose target is missing leads: the real path of the last
// folder on its way that exists, then the rest of the path as written. Walked
// one name at a time from the root, as the kernel walks it, so a ".." after
// a link leaves from where the link leads.
std::string where_missing_leads(const std::string& path) {
  const std::filesystem::path p(path);
  int at = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (at < 0) return "/";
  auto name = std::next(p.begin());  // past the root
  for (; name != p.end(); ++name) {
    const int next = ::openat(at, name->c_str(), O_PATH | O_CLOEXEC);
    if (next < 0) break;
    ::close(at);
    at = next;
  }
  std::filesystem::path out(opened_path(at));
  ::close(at);
  for (; name != p.end(); ++name) out /= *name;
  return out.lexically_normal().string();
}

// A missing file's answer: 404 only when what it names would lie within the
// scope, so the answer says nothing about what lies outside.
Refused missing(const FileScope& scope, const std::string& path) {
  if (!scope.allows(where_missing_leads(path)))
    return Refused{403, path + " is outside the asset scope"};
  return Refused{404, "no such file: " + path};
}

std::variant<Served, Refused> open_asset(const FileScope* scope, const std::string& path) {
  // Asked first of the path as written, with "." and ".." taken away: a path
  // outside is refused without touching the file system, so the answer says
  // nothing about what lies there.
  if (!scope || !scope->allows(std::filesystem::path(path).lexically_normal().string()))
    return Refused{403, path + " is outside the asset scope"};
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!real) {
    const int e = errno;
    if (e == ENOENT || e == ENOTDIR) return missing(*scope, path);
    return Refused{403, path + ": " + std::strerror(e)};
  }
  // Then of where it leads.
  if (!scope->allows(real.get())) return Refused{403, path + " is outside the asset scope"};
  // Not blocking on a pipe, not following a link put in place meanwhile.
  const int fd = ::open(real.get(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) {
    const int e = errno;
    if (e == ENOENT || e == ENOTDIR) return missing(*scope, path);
    if (e == ELOOP) return Refused{403, path + " is outside the asset scope"};
    return Refused{403, path + ": " + std::strerror(e)};
  }
  auto refuse = [fd](Refused r) {
    ::close(fd);
    return r;
  };
  // A folder on the way may have been swapped for a link since: what is open
  // must itself lie within the scope.
  const std::string opened = opened_path(fd);
  if (opened.empty() || !scope->allows(opened))
    return refuse(Refused{403, path + " is outside the asset scope"});
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    return refuse(Refused{403, path + " is not a regular file"});
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > k_max_asset_bytes)
    return refuse(
        Refused{413, path + " is larger than " + std::to_string(k_max_asset_bytes) + " bytes"});
  return Served{fd, size, mime_type_of(opened.c_str())};
}

void finish(WebKitURISchemeRequest* request, GInputStream* stream, gint64 length, guint status,
            const char* mime_type) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, mime_type);
  // No header lets another origin read the answer: a page may show an asset,
  // but only pages of the scheme itself may read one.
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

}  // namespace

void serve_asset(AppState* app, WebKitURISchemeRequest* request) {
  std::shared_ptr<const FileScope> scope =
      app ? std::atomic_load(&app->asset_scope) : std::shared_ptr<const FileScope>();
  const auto path = requested_path(request);
  auto outcome =
      path ? open_asset(scope.get(), *path)
           : Refused{400, std::string("an asset address is ") + std::string(asset_scheme) + "://" +
                              std::string(asset_host) + "/ and an absolute file path"};
  if (auto* served = std::get_if<Served>(&outcome)) {
    GInputStream* stream = file_slice_new(served->fd, served->size);
    finish(request, stream, static_cast<gint64>(served->size), 200, served->mime_type.c_str());
    g_object_unref(stream);
    return;
  }
  const auto& refused = std::get<Refused>(outcome);
  GBytes* bytes = g_bytes_new(refused.text.data(), refused.text.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  finish(request, stream, static_cast<gint64>(refused.text.size()), refused.status,
         "text/plain; charset=utf-8");
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace shell::gtk
