#include <gtest/gtest.h>

#include <limits>

#include "command/download_progress.hpp"

namespace {

using velloran::DownloadProgress;
using velloran::write_download_progress;

struct PayloadCase {
  std::string file_id;
  std::uint64_t downloaded;
  std::uint64_t total;
  std::string expected;
};

void PrintTo(const PayloadCase& c, std::ostream* os) {
  *os << c.expected;
}

class PayloadText : public ::testing::TestWithParam<PayloadCase> {};

TEST_P(PayloadText, IsCompactWithMinimalEscaping) {
  const auto& c = GetParam();
  EXPECT_EQ(write_download_progress({c.file_id, c.downloaded, c.total}), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PayloadText,
    ::testing::Values(
        PayloadCase{"abc", 16384, 0, R"({"fileId":"abc","downloaded":16384,"total":0})"},
        PayloadCase{"", 0, 0, R"({"fileId":"","downloaded":0,"total":0})"},
        PayloadCase{"a\"b\\c", 1, 2, R"({"fileId":"a\"b\\c","downloaded":1,"total":2})"},
        PayloadCase{"l\nf\r\t\b\f", 1, 1, R"({"fileId":"l\nf\r\t\b\f","downloaded":1,"total":1})"},
        PayloadCase{std::string("\x00\x1f\x1b", 3), 1, 1,
                    R"({"fileId":"\u0000\u001f\u001b","downloaded":1,"total":1})"},
        // Solidus, DEL, non-ASCII, U+2028/U+2029 and emoji pass unchanged.
        PayloadCase{"/\x7f\xc3\xa9\xe2\x80\xa8\xe2\x80\xa9\xf0\x9f\x99\x82", 1, 1,
                    "{\"fileId\":\"/\x7f\xc3\xa9\xe2\x80\xa8\xe2\x80\xa9\xf0\x9f\x99\x82\","
                    "\"downloaded\":1,\"total\":1}"},
        PayloadCase{"big", 5000000000ull, std::numeric_limits<std::uint64_t>::max(),
                    R"({"fileId":"big","downloaded":5000000000,"total":18446744073709551615})"}));

}  // namespace
