#pragma once
// Reading JSON text before a parser turns it into a tree. The tree's copy
// and writer recurse once per level, and its size is what parsing costs, so
// bounds are checked on the text; and the parser refuses what a page's text
// may well hold (lone surrogates), which is better read as U+FFFD. Plain
// functions, one pass each, no recursion: any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace shell {

// How big a tree JSON text makes, read without building it. Exact for JSON
// text; for text that is not JSON, exact for the part a parser reads before
// it fails.
struct JsonTextShape {
  // How deep arrays and objects nest: a scalar is 0 levels, `[]` one.
  std::size_t depth = 0;
  // At most this many values: the first, and one array element or object
  // member after each '[', '{' and ','.
  std::size_t values = 0;
};
JsonTextShape json_text_shape(std::string_view text) noexcept;

// `text` with every escaped lone surrogate (a \uD800-\uDBFF escape without a
// \uDC00-\uDFFF escape right after it, or such a low half alone) written as
// \uFFFD, and every ill-formed UTF-8 sequence as the bytes of U+FFFD. None
// when there is nothing to replace.
std::optional<std::string> json_text_with_replacements(std::string_view text);

// The text of the value of member `key` of the object that JSON text `text`
// is, as it stands there; the last one when the key comes more than once, as
// a parser keeps it. None when there is no such member or `text` is not an
// object. For text a JSON parser accepted.
std::optional<std::string_view> json_member_text(std::string_view text, std::string_view key);

// Appends `text`, UTF-8, as it stands between the quotes of a JSON string:
// quotation marks, backslashes and control characters escaped, nothing else.
void append_json_string_body(std::string& out, std::string_view text);

}  // namespace shell
