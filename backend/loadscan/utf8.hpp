#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Decodes one well-formed UTF-8 character at the front of s (no overlong form, no surrogate,
// nothing above U+10FFFF) into out. Returns its length in bytes, or 0 when s does not start with
// one.
std::size_t decodeUtf8(std::string_view s, char32_t& out);

void appendUtf8(std::string& out, char32_t cp);

// Windows keeps names in UTF-16; a lone surrogate becomes U+FFFD so the result is valid UTF-8.
std::string utf16ToUtf8(std::u16string_view text);
