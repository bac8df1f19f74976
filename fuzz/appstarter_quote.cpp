// Paths quoted for failure texts: printable (valid UTF-8, no control byte), reading the escapes
// back gives the original bytes exactly, and, where the machine has the Unicode data (Debian's
// unicode-data), the text is exactly what the rule gives: letters, marks, numbers, punctuation,
// symbols and the ASCII space as themselves, everything else escaped.
#include <fstream>
#include <vector>

#include "check.hpp"
#include "relaunch.hpp"

namespace {

// Reads a quoted text back: \a \b \f \n \r \t \v \" \\, \xHH as one byte, \uHHHH and \UHHHHHHHH
// as a character.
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

// Code points of general category L, M, N, P or S, read from UnicodeData.txt; empty when absent.
std::vector<bool> graphic;

void loadCategories() {
  std::ifstream data("/usr/share/unicode/UnicodeData.txt");
  if (!data) {
    std::fprintf(stderr, "no UnicodeData.txt: the categories are not checked\n");
    return;
  }
  graphic.assign(0x110000, false);
  std::string line;
  long first = -1;
  while (std::getline(data, line)) {
    const size_t a = line.find(';');
    const size_t b = line.find(';', a + 1);
    const long cp = ref::readHex(line, 0, a);
    const std::string_view name = std::string_view(line).substr(a + 1, b - a - 1);
    if (name.ends_with(", First>")) {
      first = cp;
      continue;
    }
    const bool g = std::string_view("LMNPS").find(line[b + 1]) != std::string_view::npos;
    for (long c = name.ends_with(", Last>") ? first : cp; c <= cp; ++c) {
      graphic[static_cast<size_t>(c)] = g;
    }
  }
}

void appendEscape(std::string& out, char kind, uint32_t v, int digits) {
  static const char hex[] = "0123456789abcdef";
  out += '\\';
  out += kind;
  for (int d = digits - 1; d >= 0; --d) out += hex[(v >> (4 * d)) & 15];
}

// The quoted text as the rule gives it.
std::string expectedQuote(std::string_view s) {
  std::string out = "\"";
  while (!s.empty()) {
    char32_t cp = 0;
    const size_t n = ref::utf8Sequence(s, cp);
    if (n == 0) {
      appendEscape(out, 'x', static_cast<unsigned char>(s[0]), 2);
      s.remove_prefix(1);
      continue;
    }
    const std::string_view shortForms = "\aa\bb\ff\nn\rr\tt\vv\"\"\\\\";
    const size_t at = cp < 0x80 ? shortForms.find(static_cast<char>(cp)) : std::string_view::npos;
    if (at != std::string_view::npos && at % 2 == 0) {
      out += '\\';
      out += shortForms[at + 1];
    } else if (cp == ' ' || graphic[cp]) {
      out.append(s.substr(0, n));
    } else if (cp < 0x80) {
      appendEscape(out, 'x', cp, 2);
    } else {
      appendEscape(out, cp < 0x10000 ? 'u' : 'U', cp, cp < 0x10000 ? 4 : 8);
    }
    s.remove_prefix(n);
  }
  return out + "\"";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  loadCategories();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::string q = quotePath(in);
  FUZZ_CHECK(ref::validUtf8(q));
  for (const char c : q) FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
  std::string back;
  FUZZ_CHECK(unquote(q, back));
  FUZZ_CHECK(back == in);
  if (!graphic.empty()) FUZZ_CHECK(q == expectedQuote(in));
  return 0;
}
