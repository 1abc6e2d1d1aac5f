#pragma once
// The payload of the download_progress event.

#include <cstdint>
#include <string>

namespace velloran {

struct DownloadProgress {
  std::string fileId;        // the page's label for the download, copied unchanged
  std::uint64_t downloaded;  // body bytes written so far, the reported chunk included
  std::uint64_t total;       // declared body length, 0 when the response declares none
};

// Any thread. Compact JSON: {"fileId":…,"downloaded":…,"total":…}, strings
// escaped exactly as RFC 8259 requires and no further.
std::string write_download_progress(const DownloadProgress& progress);

}  // namespace velloran
