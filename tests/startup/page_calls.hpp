#pragma once
// Pages of the local test site that call commands through the real program
// and post what came back as reports.

#include "app_run.hpp"

namespace page_calls {

using namespace app_run;
using nlohmann::json;

// Replaces every "{{name}}" of `text`.
inline std::string fill(std::string text, const std::map<std::string, std::string>& values) {
  for (const auto& [name, value] : values) {
    const std::string token = "{{" + name + "}}";
    for (auto at = text.find(token); at != std::string::npos; at = text.find(token, at)) {
      text.replace(at, token.size(), value);
      at += value.size();
    }
  }
  return text;
}

class PageCalls : public AppRun {
 protected:
  void write_page(const std::string& name, const std::string& text) {
    std::ofstream(pages() / name) << text;
  }

  // The reports posted so far, by page label.
  std::map<std::string, json> reports() {
    std::map<std::string, json> out;
    for (const auto& r : requests()) {
      if (r["path"] != "/report") continue;
      auto body = json::parse(r["body"].get<std::string>(), nullptr, false);
      if (body.is_object() && body.contains("page")) out[body["page"]] = body;
    }
    return out;
  }

  // The report of `page`, once it has come.
  std::optional<json> report(const std::string& page, std::chrono::seconds limit = 60s) {
    std::optional<json> found;
    eventually(
        [&] {
          auto all = reports();
          if (all.contains(page)) found = all[page];
          return found.has_value();
        },
        limit);
    return found;
  }

  std::string site() const { return "https://127.0.0.1:" + std::to_string(port); }

  // A fake desktop opener that records what it was asked to open.
  std::map<std::string, std::string> app_env() {
    const fs::path bin = dir / "bin";
    fs::create_directories(bin);
    std::ofstream(bin / "xdg-open")
        << "#!/bin/sh\nprintf '%s' \"$1\" > \"" << (dir / "opened").string() << "\"\n";
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    return {{"PATH", bin.string() + ":/usr/bin:/bin"},
            {"VELLORAN_E2E_VALUE", "value from env"},
            {"SSL_CERT_FILE", (dir / "cert.pem").string()}};
  }
};

}  // namespace page_calls
