#include "mensagem.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <new>
#include <string_view>
#include <system_error>
#include <utility>

#include "utf8.hpp"

namespace {

void appendInt(std::string& out, int32_t value) {
  char buf[16];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, r.ptr);
}

void appendFloat(std::string& out, float value) {
  if (std::signbit(value)) out.push_back('-');
  const float magnitude = std::fabs(value);
  if (magnitude == 0.0f) {
    out.push_back('0');
    return;
  }
  out.append(layoutDecimal(shortestDecimal(magnitude)));
}

// How one ASCII byte is written inside a JSON text: empty when it stands for itself.
struct Escape {
  std::array<char, 6> text{};
  size_t size = 0;

  std::string_view view() const { return {text.data(), size}; }
};

constexpr Escape escapeAs(std::string_view text) {
  Escape e;
  for (const char c : text) e.text[e.size++] = c;
  return e;
}

// Controls, the quote and the backslash as JSON requires; '<', '>' and '&' too, so the text can
// sit inside HTML unchanged.
constexpr std::array<Escape, 0x80> makeEscapes() {
  constexpr std::string_view kHex = "0123456789abcdef";
  std::array<Escape, 0x80> table{};
  for (size_t c = 0; c < 0x20; ++c) {
    const char unicode[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
    table[c] = escapeAs({unicode, sizeof unicode});
  }
  const std::pair<char, std::string_view> named[] = {
      {'"', "\\\""}, {'\\', "\\\\"}, {'\n', "\\n"},    {'\r', "\\r"},    {'\t', "\\t"},
      {'\b', "\\b"}, {'\f', "\\f"},  {'<', "\\u003c"}, {'>', "\\u003e"}, {'&', "\\u0026"}};
  for (const auto& [c, text] : named) table[static_cast<unsigned char>(c)] = escapeAs(text);
  return table;
}
constexpr std::array<Escape, 0x80> kEscapes = makeEscapes();

// Everything that is valid UTF-8 passes through but the line and paragraph separators, which
// would break a reader that splits JavaScript source on them; each invalid byte is replaced.
void appendText(std::string& out, std::string_view s) {
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      const Escape& escape = kEscapes[c];
      if (escape.size > 0) {
        out.append(escape.view());
      } else {
        out.push_back(static_cast<char>(c));
      }
      ++i;
      continue;
    }
    const size_t len = decodeUtf8(s.substr(i)).length;
    const std::string_view seq = s.substr(i, len);
    if (len == 0) {
      out.append("\\ufffd");
      ++i;
      continue;
    }
    if (seq == "\xE2\x80\xA8") {
      out.append("\\u2028");
    } else if (seq == "\xE2\x80\xA9") {
      out.append("\\u2029");
    } else {
      out.append(seq);
    }
    i += len;
  }
  out.push_back('"');
}

struct Writer {
  std::string out;
  std::string error;

  void key(std::string_view name) {
    out.push_back(out.empty() ? '{' : ',');
    out.push_back('"');
    out.append(name);
    out.append("\":");
  }
  void member(std::string_view name, const std::string& value) {
    key(name);
    appendText(out, value);
  }
  void member(std::string_view name, int32_t value) {
    key(name);
    appendInt(out, value);
  }
  void member(std::string_view name, float value) {
    if (!error.empty()) return;
    if (std::isnan(value)) {
      error = "json: unsupported value: NaN";
    } else if (std::isinf(value)) {
      error = value > 0 ? "json: unsupported value: +Inf" : "json: unsupported value: -Inf";
    } else {
      key(name);
      appendFloat(out, value);
    }
  }
};

}  // namespace

ShortestDecimal shortestDecimal(float magnitude) {
  // Scientific form gives the digits and the decimal exponent without ambiguity: "d.ddde±xx".
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));
  const size_t e = sci.find('e');
  ShortestDecimal d;
  d.digits.push_back(sci[0]);
  if (e > 1) d.digits.append(sci.substr(2, e - 2));
  const std::string_view expText = sci.substr(e + 1);
  std::from_chars(expText.data() + (expText[0] == '+' ? 1 : 0), expText.data() + expText.size(),
                  d.exponent);
  return d;
}

std::string layoutDecimal(const ShortestDecimal& d) {
  std::string out;
  const std::string& digits = d.digits;
  if (d.exponent < -6 || d.exponent >= 21) {
    out.push_back(digits[0]);
    if (digits.size() > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    out.push_back(d.exponent < 0 ? '-' : '+');
    appendInt(out, d.exponent < 0 ? -d.exponent : d.exponent);
    return out;
  }
  if (d.exponent < 0) {
    out.append("0.");
    out.append(static_cast<size_t>(-d.exponent - 1), '0');
    out.append(digits);
    return out;
  }
  const size_t intDigits = static_cast<size_t>(d.exponent) + 1;
  if (digits.size() <= intDigits) {
    out.append(digits);
    out.append(intDigits - digits.size(), '0');
    return out;
  }
  out.append(digits, 0, intDigits);
  out.push_back('.');
  out.append(digits, intDigits);
  return out;
}

Result<std::string> encodeMensagem(const Mensagem& m) {
  Writer w;
  w.member("controle", m.Controle);
  w.member("temBateria", m.TemBateria);
  w.member("flag", m.Flag);
  w.member("erro", m.Erro);
  w.member("estado", m.Estado);
  w.member("porcentagem", m.Porcentagem);
  w.member("tempo", m.Tempo);
  w.member("capacidadeAtual", m.CapacidadeAtual);
  w.member("capacidadeTotal", m.CapacidadeTotal);
  w.member("capacidadeProjeto", m.CapacidadeProjeto);
  w.member("voltagem", m.Voltagem);
  w.member("carga", m.Carga);
  w.member("vidaUtil", m.VidaUtil);
  w.member("usoCPU", m.UsoCPU);
  w.member("modeloCPU", m.ModeloCPU);
  w.member("coresCPU", m.CoresCPU);
  w.member("threadsCPU", m.ThreadsCPU);
  w.member("frequenciaCPU", m.FrequenciaCPU);
  w.member("ramTotal", m.RamTotal);
  w.member("ramUsada", m.RamUsada);
  w.member("ramLivre", m.RamLivre);
  w.member("ramPorcentagem", m.RamPorcentagem);
  if (!w.error.empty()) return Failure{std::move(w.error)};
  w.out.push_back('}');
  return std::move(w.out);
}

Result<std::string> encodeStatusLine(const Mensagem& message) {
  try {
    Result<std::string> encoded = encodeMensagem(message);
    if (encoded.ok()) encoded.value.push_back('\n');
    return encoded;
  } catch (const std::bad_alloc&) {
    return Failure{"out of memory"};
  }
}
