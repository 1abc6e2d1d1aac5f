#include "utils/window_settings.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

using velloran::parse_window_settings;

TEST(WindowSettings, BuiltInTextGivesTheMainWindow) {
  std::string text = velloran::builtin_window_settings();
  EXPECT_EQ(text.find_first_of(" \n\t"), text.find(" (Macintosh"))
      << "the text is compact; the only spaces are inside the user agent";
  auto s = parse_window_settings(text);
  ASSERT_TRUE(s.ok()) << s.error().message;
  EXPECT_EQ(s->label, "main");
  EXPECT_EQ(s->title, "Velloran");
  EXPECT_EQ(s->url_kind, shell::WindowUrlKind::Remote);
  EXPECT_EQ(s->url.rfind("https://", 0), 0u);
  EXPECT_EQ(s->url.back(), '/');
  EXPECT_EQ(s->user_agent,
            "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like "
            "Gecko) Chrome/130.0.0.0 Safari/537.36");
  EXPECT_EQ(s->width, 800);
  EXPECT_EQ(s->height, 600);
  EXPECT_EQ(s->min_width, 400);
  EXPECT_EQ(s->min_height, 300);
  EXPECT_EQ(s->max_width, 1920);
  EXPECT_EQ(s->max_height, 1080);
  EXPECT_FALSE(s->visible);
  EXPECT_TRUE(s->focus);
  EXPECT_TRUE(s->focusable);
  EXPECT_FALSE(s->center);
  EXPECT_FALSE(s->fullscreen);
  EXPECT_FALSE(s->maximized);
  EXPECT_FALSE(s->incognito);
  EXPECT_EQ(s->devtools, true);
  EXPECT_FALSE(s->x.has_value());
  EXPECT_FALSE(s->parent.has_value());
  EXPECT_TRUE(s->allow_link_preview);
}

struct Case {
  const char* name;
  std::string text;
  bool accepted;
};

// Texts are small objects; settings left out take their defaults.
const Case k_cases[] = {
    {"empty object", "{}", true},
    {"white space around", " \t\r\n{\"label\":\"x\"}\n \r\t", true},
    {"fraction for a number", R"({"width":800.0,"height":600.5})", true},
    {"null for an optional setting", R"({"theme":null,"minWidth":null,"userAgent":null})", true},
    {"null for optional boolean", R"({"devtools":null})", true},
    {"unknown key", R"({"label":"main","colour":"red"})", false},
    {"key in another case", R"({"Label":"main"})", false},
    {"key given twice", R"({"label":"a","label":"b"})", false},
    {"key given twice, same value", R"({"center":false,"center":false})", false},
    {"boolean as text", R"({"resizable":"true"})", false},
    {"number as text", R"({"width":"800"})", false},
    {"text as number", R"({"title":5})", false},
    {"null for a boolean", R"({"resizable":null})", false},
    {"null for a number", R"({"width":null})", false},
    {"null for text", R"({"label":null})", false},
    {"array for optional text", R"({"parent":["main"]})", false},
    {"trailing text", R"({"label":"main"}x)", false},
    {"second object", R"({}{})", false},
    {"array at the top", R"([{"label":"main"}])", false},
    {"cut short", R"({"label":"main")", false},
    {"empty text", "", false},
    {"theme as number", R"({"theme":1})", false},
};

class WindowSettingsText : public testing::TestWithParam<Case> {};

TEST_P(WindowSettingsText, IsReadOrRefusedWhole) {
  const Case& c = GetParam();
  auto s = parse_window_settings(c.text);
  EXPECT_EQ(s.ok(), c.accepted) << c.text << (s.ok() ? "" : " -> " + s.error().message);
}

INSTANTIATE_TEST_SUITE_P(Table, WindowSettingsText, testing::ValuesIn(k_cases),
                         [](const auto& info) {
                           std::string n;
                           for (char ch : std::string(info.param.name))
                             n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return n;
                         });

TEST(WindowSettings, LaterValuesAndDefaults) {
  auto s = parse_window_settings(R"({"width":1024.5,"theme":null,"url":"index.html"})");
  ASSERT_TRUE(s.ok()) << s.error().message;
  EXPECT_EQ(s->width, 1024.5);
  EXPECT_EQ(s->height, 600);
  EXPECT_TRUE(s->theme.is_null());
  EXPECT_EQ(s->url_kind, shell::WindowUrlKind::AppPath);
  EXPECT_EQ(parse_window_settings(R"({"url":"custom:thing"})")->url_kind,
            shell::WindowUrlKind::Scheme);
  EXPECT_EQ(parse_window_settings(R"({"url":"HTTP://h/"})")->url_kind,
            shell::WindowUrlKind::Remote);
}

// Only the test build follows the test site's variable: the product opens,
// and admits, the site it was built for whatever the environment says.
TEST(WindowSettings, TheProductIgnoresTheTestSiteVariable) {
  const std::string command =
      std::string("VELLORAN_TEST_SITE_HOST=127.0.0.1:1 '") + VELLORAN_SITE_PROBE + "'";
  FILE* probe = popen(command.c_str(), "r");
  ASSERT_NE(probe, nullptr);
  std::string out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, probe)) out += buffer;
  ASSERT_EQ(pclose(probe), 0) << out;
  const std::string site = std::string("https://") + VELLORAN_BUILT_SITE_HOST;
  EXPECT_EQ(out, site + "/\n" + site + "\n");
}

TEST(WindowSettings, DuplicateInsideANestedObjectIsRefused) {
  EXPECT_FALSE(parse_window_settings(R"({"windowEffects":{"a":1,"a":2}})").ok());
  EXPECT_TRUE(
      parse_window_settings(R"({"windowEffects":{"a":1},"trafficLightPosition":{"a":1}})").ok());
}

}  // namespace
