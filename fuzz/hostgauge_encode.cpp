// The status message's JSON text for arbitrary `controle` bytes and arbitrary float bit patterns:
// always valid UTF-8 and valid JSON with every key in order, `controle` reads back as the input
// with each invalid byte replaced by U+FFFD, floats read back to the same value, and non-finite
// values fail with the first one's text.
#include <cmath>
#include <cstring>
#include <iterator>
#include <vector>

#include "check.hpp"
#include "mensagem.hpp"

namespace {

struct Parser {
  std::string_view s;
  size_t i = 0;

  bool eat(std::string_view lit) {
    if (s.substr(i, lit.size()) != lit) return false;
    i += lit.size();
    return true;
  }

  // A JSON string; the decoded bytes go to `out`.
  bool string(std::string& out) {
    if (!eat("\"")) return false;
    while (i < s.size()) {
      const unsigned char c = static_cast<unsigned char>(s[i]);
      if (c == '"') {
        ++i;
        return true;
      }
      if (c < 0x20) return false;
      if (c != '\\') {
        out += static_cast<char>(c);
        ++i;
        continue;
      }
      if (++i >= s.size()) return false;
      const char e = s[i++];
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          long v = ref::readHex(s, i, 4);
          if (v < 0) return false;
          i += 4;
          if (v >= 0xD800 && v <= 0xDBFF) {
            if (!eat("\\u")) return false;
            const long lo = ref::readHex(s, i, 4);
            if (lo < 0xDC00 || lo > 0xDFFF) return false;
            i += 4;
            v = 0x10000 + ((v - 0xD800) << 10) + (lo - 0xDC00);
          } else if (v >= 0xDC00 && v <= 0xDFFF) {
            return false;
          }
          ref::appendUtf8(out, static_cast<char32_t>(v));
          break;
        }
        default:
          return false;
      }
    }
    return false;
  }

  // A JSON number token: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
  bool number(std::string& token) {
    const size_t start = i;
    const auto digits = [&] {
      const size_t d = i;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
      return i > d;
    };
    eat("-");
    if (eat("0")) {
    } else if (i < s.size() && s[i] >= '1' && s[i] <= '9') {
      digits();
    } else {
      return false;
    }
    if (eat(".") && !digits()) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
      ++i;
      if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
      if (!digits()) return false;
    }
    token.assign(s.substr(start, i - start));
    return true;
  }
};

enum class Kind { Text, Int, Float };
struct Key {
  const char* name;
  Kind kind;
};
constexpr Key kKeys[] = {
    {"controle", Kind::Text},
    {"temBateria", Kind::Int},
    {"flag", Kind::Int},
    {"erro", Kind::Text},
    {"estado", Kind::Text},
    {"porcentagem", Kind::Float},
    {"tempo", Kind::Text},
    {"capacidadeAtual", Kind::Float},
    {"capacidadeTotal", Kind::Float},
    {"capacidadeProjeto", Kind::Float},
    {"voltagem", Kind::Float},
    {"carga", Kind::Float},
    {"vidaUtil", Kind::Float},
    {"usoCPU", Kind::Float},
    {"modeloCPU", Kind::Text},
    {"coresCPU", Kind::Int},
    {"threadsCPU", Kind::Int},
    {"frequenciaCPU", Kind::Float},
    {"ramTotal", Kind::Float},
    {"ramUsada", Kind::Float},
    {"ramLivre", Kind::Float},
    {"ramPorcentagem", Kind::Float},
};
static_assert(std::size(kKeys) == kMensagemMembers);

std::string nonFiniteText(float v) {
  return std::isnan(v) ? "NaN" : v > 0 ? "+Inf" : "-Inf";
}

void checkFloatToken(const std::string& token, float v) {
  const float back = std::strtof(token.c_str(), nullptr);
  FUZZ_CHECK(std::memcmp(&back, &v, sizeof v) == 0);  // same value, the sign of zero included
  const float mag = std::fabs(v);
  const bool plain = mag == 0 || (mag >= 1e-6f && mag < 1e21f);
  FUZZ_CHECK(plain == (token.find('e') == std::string::npos));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  Mensagem m;
  if (in.size() >= 8) {
    std::memcpy(&m.Porcentagem, in.data(), 4);
    std::memcpy(&m.RamTotal, in.data() + 4, 4);
    in.remove_prefix(8);
  }
  m.Controle.assign(in);
  m.ModeloCPU.assign(in.substr(in.size() / 2));

  const Result<std::string> r = encodeMensagem(m);
  const float* firstBad = !std::isfinite(m.Porcentagem) ? &m.Porcentagem
                          : !std::isfinite(m.RamTotal)  ? &m.RamTotal
                                                        : nullptr;
  if (firstBad != nullptr) {
    FUZZ_CHECK(!r.ok() && r.value.empty());
    FUZZ_CHECK(r.error == "json: unsupported value: " + nonFiniteText(*firstBad));
    return 0;
  }
  FUZZ_CHECK(r.ok());
  const std::string& text = r.value;
  FUZZ_CHECK(ref::validUtf8(text));
  FUZZ_CHECK(text.find_first_of("<>&\n") == std::string::npos);
  FUZZ_CHECK(text.find("\xE2\x80\xA8") == std::string::npos);
  FUZZ_CHECK(text.find("\xE2\x80\xA9") == std::string::npos);

  Parser p{text};
  FUZZ_CHECK(p.eat("{"));
  std::vector<std::string> values;
  for (size_t k = 0; k < std::size(kKeys); ++k) {
    if (k > 0) FUZZ_CHECK(p.eat(","));
    std::string key;
    FUZZ_CHECK(p.string(key) && key == kKeys[k].name);
    FUZZ_CHECK(p.eat(":"));
    std::string value;
    if (kKeys[k].kind == Kind::Text) {
      FUZZ_CHECK(p.string(value));
    } else {
      FUZZ_CHECK(p.number(value));
      if (kKeys[k].kind == Kind::Int) FUZZ_CHECK(value.find_first_of(".eE") == std::string::npos);
    }
    values.push_back(value);
  }
  FUZZ_CHECK(p.eat("}") && p.i == text.size());

  FUZZ_CHECK(values[0] == ref::replaceInvalid(m.Controle));
  FUZZ_CHECK(values[14] == ref::replaceInvalid(m.ModeloCPU));
  checkFloatToken(values[5], m.Porcentagem);
  checkFloatToken(values[18], m.RamTotal);
  return 0;
}
