#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// One well-formed UTF-8 sequence at the front of `s`: its code point and its length, or a length
// of 0 when `s` is empty or its first byte does not begin one (overlong forms, surrogates and code
// points above U+10FFFF are ill-formed).
struct Utf8Sequence {
  char32_t code = 0;
  size_t length = 0;
};
Utf8Sequence decodeUtf8(std::string_view s);

// Appends code point `c` as UTF-8.
void appendUtf8(std::string& out, char32_t c);

// UTF-8 to UTF-16. A byte that does not begin a well-formed sequence becomes U+FFFD.
std::u16string toUtf16(std::string_view utf8);

// UTF-16 to UTF-8 (Windows keeps names and messages in UTF-16). An unpaired surrogate becomes
// U+FFFD, so the result is valid UTF-8.
std::string toUtf8(std::u16string_view utf16);
