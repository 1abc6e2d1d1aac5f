#include <gtest/gtest.h>

#include <string>

#include "menu/menu_accelerator.hpp"

namespace {

using shell::gtk::Accelerator;
using shell::gtk::parse_accelerator;

struct Readable {
  const char* text;
  std::uint8_t modifiers;
  const char* key;
};

TEST(MenuAccelerator, ModifiersAndKeysAreRead) {
  constexpr auto S = Accelerator::Shift, C = Accelerator::Control, A = Accelerator::Alt,
                 W = Accelerator::Super;
  const Readable cases[] = {
      {"Ctrl+Shift+K", C | S, "k"},
      {"ctrl+shift+k", C | S, "k"},
      {"CmdOrCtrl+Q", C, "q"},
      {"CommandOrControl+N", C, "n"},
      {"Cmd+W", C, "w"},
      {"Alt+F4", A, "F4"},
      {"Option+F24", A, "F24"},
      {"Super+Space", W, "space"},
      {"Meta+Enter", W, "Return"},
      {"Control+Alt+Delete", C | A, "Delete"},
      {"Shift+Tab", S, "Tab"},
      {"F1", 0, "F1"},
      {"Escape", 0, "Escape"},
      {"Ctrl+PageDown", C, "Page_Down"},
      {"Ctrl+ArrowUp", C, "Up"},
      {"Ctrl+Plus", C, "plus"},
      {"Ctrl++", C, "plus"},
      {"Ctrl+-", C, "minus"},
      {"Ctrl+=", C, "equal"},
      {"Ctrl+,", C, "comma"},
      {"Ctrl+/", C, "slash"},
      {"Ctrl+KeyA", C, "a"},
      {"Ctrl+Digit1", C, "1"},
      {"Ctrl+1", C, "1"},
      {" Ctrl + Shift + Z ", C | S, "z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_accelerator(c.text);
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_EQ(parsed->modifiers, c.modifiers);
    EXPECT_EQ(parsed->key, c.key);
  }
}

TEST(MenuAccelerator, UnreadableTextsNameWhatIsWrong) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "empty accelerator"},
      {"   ", "empty accelerator"},
      {"Ctrl+", "invalid accelerator \"Ctrl+\": no key"},
      {"Ctrl+Shift", "invalid accelerator \"Ctrl+Shift\": no key"},
      {"Hyper+K", "invalid accelerator \"Hyper+K\": unknown modifier \"Hyper\""},
      {"Ctrl+Banana", "invalid accelerator \"Ctrl+Banana\": unknown key \"Banana\""},
      {"Ctrl+F25", "invalid accelerator \"Ctrl+F25\": unknown key \"F25\""},
      {"Ctrl+F0", "invalid accelerator \"Ctrl+F0\": unknown key \"F0\""},
      {"Ctrl++A", "invalid accelerator \"Ctrl++A\": empty part"},
      {"K+Ctrl", "invalid accelerator \"K+Ctrl\": unknown modifier \"K\""},
      {"Ctrl+é", "invalid accelerator \"Ctrl+é\": unknown key \"é\""},
  };
  for (const auto& [text, error] : cases) {
    SCOPED_TRACE(text);
    auto parsed = parse_accelerator(text);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().message, error);
  }
}

}  // namespace
