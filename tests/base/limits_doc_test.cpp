// The page API's table of bounds is the limits header's list, row by row: a
// bound changed in one place and not the other fails here.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "shell/limits.hpp"

namespace {

using Rows = std::vector<std::pair<std::string, std::string>>;

std::string trim(const std::string& s) {
  const auto first = s.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

// The rows of the first table under `heading`, header and rule left out.
Rows table_under(std::istream& doc, const std::string& heading) {
  Rows rows;
  std::string line;
  bool in_section = false;
  bool in_table = false;
  int skipped = 0;
  while (std::getline(doc, line)) {
    if (!in_section) {
      in_section = line == heading;
      continue;
    }
    if (line.rfind('|', 0) != 0) {
      if (in_table) break;
      continue;
    }
    in_table = true;
    if (skipped < 2) {  // "| Bound | At most |" and "|---|---|"
      ++skipped;
      continue;
    }
    const auto bar = line.find(" | ");
    EXPECT_NE(bar, std::string::npos) << line;
    if (bar == std::string::npos) continue;
    std::string rest = line.substr(bar + 3);
    EXPECT_EQ(rest.back(), '|') << line;
    rest.pop_back();
    rows.emplace_back(trim(line.substr(2, bar - 2)), trim(rest));
  }
  return rows;
}

TEST(PageBounds, TheDocumentedTableIsTheLimitsHeadersList) {
  std::ifstream doc(VELLORAN_PAGE_API_DOC);
  ASSERT_TRUE(doc) << VELLORAN_PAGE_API_DOC;
  const Rows documented = table_under(doc, "## Table of bounds");

  Rows expected;
  for (const auto& bound : shell::k_page_bounds)
    expected.emplace_back(std::string(bound.what), std::to_string(bound.at_most));
  EXPECT_EQ(documented, expected);
}

}  // namespace
