// Paths quoted for failure texts: printable (valid UTF-8, no control byte), and reading the escapes
// back gives the original bytes exactly.
#include "check.hpp"
#include "relaunch.hpp"

namespace {

// Reads a quoted text back: \a \b \f \n \r \t \v \" \\, \xHH as one byte, \uHHHH as a character.
bool unquote(std::string_view q, std::string& out) {
  if (q.size() < 2 || q.front() != '"' || q.back() != '"') return false;
  q = q.substr(1, q.size() - 2);
  for (size_t i = 0; i < q.size();) {
    const char c = q[i++];
    if (c == '"') return false;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (i >= q.size()) return false;
    const char e = q[i++];
    const std::string_view simple =
        "a\a"
        "b\b"
        "f\f"
        "n\n"
        "r\r"
        "t\t"
        "v\v"
        "\"\""
        "\\\\";
    bool done = false;
    for (size_t k = 0; k < simple.size(); k += 2) {
      if (simple[k] == e) {
        out += simple[k + 1];
        done = true;
      }
    }
    if (done) continue;
    const size_t digits = e == 'x' ? 2 : e == 'u' ? 4 : e == 'U' ? 8 : 0;
    const long v = digits ? ref::readHex(q, i, digits) : -1;
    if (v < 0) return false;
    i += digits;
    if (e == 'x')
      out += static_cast<char>(v);
    else
      ref::appendUtf8(out, static_cast<char32_t>(v));
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::string q = quotePath(in);
  FUZZ_CHECK(ref::validUtf8(q));
  for (const char c : q) FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
  std::string back;
  FUZZ_CHECK(unquote(q, back));
  FUZZ_CHECK(back == in);
  return 0;
}
