#include "menu/menu_accelerator.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>
#include <vector>

namespace shell::gtk {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string trimmed(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

int modifier_of(const std::string& word) {
  static const std::array<std::pair<const char*, int>, 13> names{{
      {"shift", Accelerator::Shift},
      {"ctrl", Accelerator::Control},
      {"control", Accelerator::Control},
      {"cmd", Accelerator::Control},
      {"cmdorctrl", Accelerator::Control},
      {"commandorcontrol", Accelerator::Control},
      {"cmdorcontrol", Accelerator::Control},
      {"alt", Accelerator::Alt},
      {"option", Accelerator::Alt},
      {"altgr", Accelerator::Alt},
      {"super", Accelerator::Super},
      {"meta", Accelerator::Super},
      {"command", Accelerator::Super},
  }};
  for (const auto& [name, bit] : names)
    if (word == name) return bit;
  return 0;
}

// Named keys, lower case, to their keysym names.
const char* named_key(const std::string& word) {
  static const std::array<std::pair<const char*, const char*>, 38> keys{{
      {"space", "space"},
      {"tab", "Tab"},
      {"enter", "Return"},
      {"return", "Return"},
      {"escape", "Escape"},
      {"esc", "Escape"},
      {"backspace", "BackSpace"},
      {"delete", "Delete"},
      {"del", "Delete"},
      {"insert", "Insert"},
      {"home", "Home"},
      {"end", "End"},
      {"pageup", "Page_Up"},
      {"pagedown", "Page_Down"},
      {"up", "Up"},
      {"down", "Down"},
      {"left", "Left"},
      {"right", "Right"},
      {"arrowup", "Up"},
      {"arrowdown", "Down"},
      {"arrowleft", "Left"},
      {"arrowright", "Right"},
      {"plus", "plus"},
      {"minus", "minus"},
      {"equal", "equal"},
      {"comma", "comma"},
      {"period", "period"},
      {"slash", "slash"},
      {"backslash", "backslash"},
      {"semicolon", "semicolon"},
      {"quote", "apostrophe"},
      {"backquote", "grave"},
      {"bracketleft", "bracketleft"},
      {"bracketright", "bracketright"},
      {"printscreen", "Print"},
      {"pause", "Pause"},
      {"capslock", "Caps_Lock"},
      {"numlock", "Num_Lock"},
  }};
  for (const auto& [name, sym] : keys)
    if (word == name) return sym;
  return nullptr;
}

// One printable character to its keysym name.
std::string symbol_key(char c) {
  static const std::array<std::pair<char, const char*>, 21> punct{{
      {'-', "minus"},      {'=', "equal"},       {',', "comma"},        {'.', "period"},
      {'/', "slash"},      {'\\', "backslash"},  {';', "semicolon"},    {'\'', "apostrophe"},
      {'`', "grave"},      {'[', "bracketleft"}, {']', "bracketright"}, {'*', "asterisk"},
      {'!', "exclam"},     {'@', "at"},          {'#', "numbersign"},   {'$', "dollar"},
      {'%', "percent"},    {'^', "asciicircum"}, {'&', "ampersand"},    {'(', "parenleft"},
      {')', "parenright"},
  }};
  if (std::isalnum(static_cast<unsigned char>(c)))
    return std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  for (const auto& [ch, sym] : punct)
    if (c == ch) return sym;
  return {};
}

std::string key_of(const std::string& raw) {
  const std::string word = lower(raw);
  if (word.size() == 1) return symbol_key(word[0]);
  if (const char* sym = named_key(word)) return sym;
  // "KeyA" and "Digit1", as keyboard event codes name them.
  if (word.size() == 4 && word.starts_with("key") &&
      std::isalpha(static_cast<unsigned char>(word[3])))
    return std::string(1, word[3]);
  if (word.size() == 6 && word.starts_with("digit") &&
      std::isdigit(static_cast<unsigned char>(word[5])))
    return std::string(1, word[5]);
  if (word.size() >= 2 && word.size() <= 3 && word[0] == 'f' &&
      std::all_of(word.begin() + 1, word.end(),
                  [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
    const int n = std::stoi(word.substr(1));
    if (n >= 1 && n <= 24) return "F" + std::to_string(n);
  }
  return {};
}

}  // namespace

Result<Accelerator> parse_accelerator(std::string_view text) {
  const std::string whole = trimmed(text);
  if (whole.empty()) return make_error("empty accelerator");
  // Split on '+', keeping a trailing "+" key ("Ctrl++").
  std::vector<std::string> parts;
  std::string current;
  for (std::size_t i = 0; i < whole.size(); ++i) {
    const char c = whole[i];
    if (c == '+' && !current.empty()) {
      parts.push_back(trimmed(current));
      current.clear();
    } else if (c == '+' && i + 1 == whole.size()) {
      current = "+";
    } else if (c == '+') {
      return make_error("invalid accelerator \"" + whole + "\": empty part");
    } else {
      current += c;
    }
  }
  if (trimmed(current).empty()) return make_error("invalid accelerator \"" + whole + "\": no key");
  parts.push_back(trimmed(current) == "+" ? "plus" : trimmed(current));

  Accelerator out;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const int bit = modifier_of(lower(parts[i]));
    if (bit == 0)
      return make_error("invalid accelerator \"" + whole + "\": unknown modifier \"" + parts[i] +
                        "\"");
    out.modifiers |= static_cast<std::uint8_t>(bit);
  }
  out.key = key_of(parts.back());
  if (out.key.empty()) {
    if (modifier_of(lower(parts.back())) != 0)
      return make_error("invalid accelerator \"" + whole + "\": no key");
    return make_error("invalid accelerator \"" + whole + "\": unknown key \"" + parts.back() +
                      "\"");
  }
  return out;
}

}  // namespace shell::gtk
