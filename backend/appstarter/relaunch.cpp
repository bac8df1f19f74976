#include "relaunch.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "print_table.hpp"
#include "utf8.hpp"

namespace {

constexpr std::string_view kSeparator = "???";

void appendHex(std::string& out, char kind, uint32_t value, int digits) {
  constexpr std::string_view kHex = "0123456789abcdef";
  out += '\\';
  out += kind;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out += kHex[(value >> static_cast<unsigned>(shift)) & 0xFu];
  }
}

// Characters written as a backslash and a letter (or themselves, for the quote and backslash).
struct ShortEscape {
  char raw;
  char letter;
};
constexpr std::array<ShortEscape, 9> kShortEscapes{{
    {'\a', 'a'},
    {'\b', 'b'},
    {'\f', 'f'},
    {'\n', 'n'},
    {'\r', 'r'},
    {'\t', 't'},
    {'\v', 'v'},
    {'"', '"'},
    {'\\', '\\'},
}};

char shortEscape(char c) {
  for (const ShortEscape& e : kShortEscapes) {
    if (e.raw == c) return e.letter;
  }
  return 0;
}

// `head`, then what failed, ": " and why.
std::string headed(std::string_view head, std::string_view subject, std::string_view detail) {
  std::string text(head);
  text += subject;
  text += ": ";
  text += detail;
  return text;
}

}  // namespace

bool isPrintable(char32_t code) {
  if (code == ' ') return true;
  const PrintRange* end = kPrintRanges + kPrintRangeCount;
  const PrintRange* r = std::upper_bound(
      kPrintRanges, end, code, [](char32_t c, const PrintRange& x) { return c < x.first; });
  return r != kPrintRanges && code <= (r - 1)->last;
}

bool feedRequest(RequestReader& reader, std::string_view chunk) {
  if (reader.complete) return true;
  if (reader.tooLong) return false;
  const size_t star = chunk.find('*');
  const std::string_view taken = chunk.substr(0, star == std::string_view::npos ? star : star + 1);
  if (taken.size() > reader.limit - reader.bytes.size()) {
    std::string().swap(reader.bytes);
    reader.tooLong = true;
    return false;
  }
  reader.bytes.append(taken);
  reader.complete = star != std::string_view::npos;
  return reader.complete;
}

std::string requestTooLongText() {
  return "request longer than " + std::to_string(kMaxRequestBytes) + " bytes";
}

std::string_view requestText(std::string_view request) {
  const size_t last = request.find_last_not_of('*');
  return last == std::string_view::npos ? std::string_view{} : request.substr(0, last + 1);
}

bool isCloseRequest(std::string_view text) {
  return text == "close";
}

std::vector<std::string_view> cutEntries(std::string_view paths) {
  std::vector<std::string_view> entries;
  for (;;) {
    const size_t at = paths.find(kSeparator);
    entries.push_back(paths.substr(0, at));
    if (at == std::string_view::npos) return entries;
    paths.remove_prefix(at + kSeparator.size());
  }
}

std::string quotePath(std::string_view path) {
  std::string out = "\"";
  while (!path.empty()) {
    const Utf8Sequence d = decodeUtf8(path);
    if (d.length == 0) {
      appendHex(out, 'x', static_cast<uint8_t>(path.front()), 2);
      path.remove_prefix(1);
      continue;
    }
    if (const char e = d.length == 1 ? shortEscape(path.front()) : '\0') {
      out += '\\';
      out += e;
    } else if (isPrintable(d.code)) {
      out.append(path.substr(0, d.length));
    } else if (d.code < 0x80) {
      appendHex(out, 'x', d.code, 2);
    } else if (d.code < 0x10000) {
      appendHex(out, 'u', d.code, 4);
    } else {
      appendHex(out, 'U', d.code, 8);
    }
    path.remove_prefix(d.length);
  }
  out += '"';
  return out;
}

std::string execFailure(std::string_view path, std::string_view reason) {
  return headed("exec: ", quotePath(path), reason);
}

std::string forkExecFailure(std::string_view file, std::string_view message) {
  return headed("fork/exec ", file, message);
}

std::string readFailedMessage(std::string_view failure) {
  std::string text = "Erro ao ler mensagem: ";
  text += failure;
  text += '\n';
  return text;
}

std::string startedMessage(std::string_view entry) {
  std::string text = "Iniciado: ";
  text += entry;
  text += '\n';
  return text;
}

std::string startFailedMessage(std::string_view entry, std::string_view failure) {
  return headed("Erro ao iniciar ", entry, failure);
}

void Reopen_function(std::string_view paths, const RelaunchOps& ops) {
  for (const std::string_view path : cutEntries(paths)) {
    if (path.empty()) continue;
    // The system reads a name only up to a NUL, so such an entry would start some other program.
    if (path.find('\0') != std::string_view::npos) {
      ops.writeStderr(startFailedMessage(path, execFailure(path, kNulInPath)));
      continue;
    }
    const Result<void> started = ops.startProgram(std::string(path));
    if (started.ok()) {
      ops.writeStdout(startedMessage(path));
    } else {
      ops.writeStderr(startFailedMessage(path, started.error));
    }
  }
}
