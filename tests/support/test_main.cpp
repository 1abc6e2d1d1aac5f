#include <gtest/gtest.h>

namespace testing_support {
void init_test_home();
void remove_test_home();
}  // namespace testing_support

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  testing_support::init_test_home();
  int rc = RUN_ALL_TESTS();
  testing_support::remove_test_home();
  return rc;
}
