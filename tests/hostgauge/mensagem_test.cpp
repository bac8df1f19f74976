#include "mensagem.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

namespace {

// The first message as the agent writes it, its line feed included: the one copy of that line,
// which the process tests read too.
std::string firstMessageLine() {
  std::ifstream file(KF_FIXTURES "/first-message.jsonl", std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The text of one member as it appears inside the object, for checking a single field.
std::string encodedPorcentagem(float value) {
  Mensagem m;
  m.Porcentagem = value;
  const Result<std::string> r = encodeMensagem(m);
  EXPECT_TRUE(r.ok()) << r.error;
  const std::string key = "\"porcentagem\":";
  const size_t start = r.value.find(key) + key.size();
  return r.value.substr(start, r.value.find(',', start) - start);
}

std::string encodedControle(const std::string& value) {
  Mensagem m;
  m.Controle = value;
  const Result<std::string> r = encodeMensagem(m);
  EXPECT_TRUE(r.ok()) << r.error;
  const std::string head = "{\"controle\":";
  EXPECT_EQ(r.value.rfind(head, 0), 0u);
  return r.value.substr(head.size(), r.value.find(",\"temBateria\"") - head.size());
}

float floatBits(uint32_t bits) {
  return std::bit_cast<float>(bits);
}

}  // namespace

TEST(Mensagem, InitialValuesEncodeToTheFirstMessage) {
  const Result<std::string> r = encodeMensagem(Mensagem{});
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.value + "\n", firstMessageLine());
  size_t members = 0;
  for (size_t at = r.value.find("\":"); at != std::string::npos; at = r.value.find("\":", at + 1)) {
    ++members;
  }
  EXPECT_EQ(members, kMensagemMembers);
}

// The first message and the loop's answers are written through the same line: one line feed, and
// an encoding failure passed on with its text.
TEST(Mensagem, TheStatusLineIsTheTextAndOneLineFeed) {
  const Result<std::string> line = encodeStatusLine(Mensagem{});
  ASSERT_TRUE(line.ok()) << line.error;
  EXPECT_EQ(line.value, firstMessageLine());
  Mensagem broken;
  broken.Carga = std::numeric_limits<float>::infinity();
  const Result<std::string> failed = encodeStatusLine(broken);
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(failed.error, "json: unsupported value: +Inf");
}

TEST(Mensagem, EveryFieldInOrderWithItsValue) {
  // Designated initializers in field order: the compiler checks the order too.
  const Mensagem m{
      .Controle = "c",
      .TemBateria = 0,
      .Flag = -1,
      .Erro = "e",
      .Estado = "Carregando",
      .Porcentagem = 1,
      .Tempo = "1h 2m",
      .CapacidadeAtual = 2,
      .CapacidadeTotal = 3,
      .CapacidadeProjeto = 4,
      .Voltagem = 5,
      .Carga = 6,
      .VidaUtil = 7,
      .UsoCPU = 8,
      .ModeloCPU = "cpu",
      .CoresCPU = 16,
      .ThreadsCPU = std::numeric_limits<int32_t>::min(),
      .FrequenciaCPU = 9,
      .RamTotal = 10,
      .RamUsada = 11,
      .RamLivre = 12,
      .RamPorcentagem = 13,
  };
  const Result<std::string> r = encodeMensagem(m);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.value,
            R"({"controle":"c","temBateria":0,"flag":-1,"erro":"e","estado":"Carregando",)"
            R"("porcentagem":1,"tempo":"1h 2m","capacidadeAtual":2,"capacidadeTotal":3,)"
            R"("capacidadeProjeto":4,"voltagem":5,"carga":6,"vidaUtil":7,"usoCPU":8,)"
            R"("modeloCPU":"cpu","coresCPU":16,"threadsCPU":-2147483648,"frequenciaCPU":9,)"
            R"("ramTotal":10,"ramUsada":11,"ramLivre":12,"ramPorcentagem":13})");
}

TEST(Mensagem, FloatsUseShortestDigitsInPlainOrExponentForm) {
  struct Case {
    float value;
    const char* expected;
  };
  const Case cases[] = {
      {0.0f, "0"},
      {-0.0f, "-0"},
      {87.5f, "87.5"},
      {100.0f, "100"},
      {0.5f, "0.5"},
      {0.1f, "0.1"},
      {2.4f, "2.4"},
      {1.0f / 3.0f, "0.33333334"},
      {-1.5f, "-1.5"},
      {123456.79f, "123456.79"},
      {16777216.0f, "16777216"},
      {0.000123f, "0.000123"},
      // The plain range starts at the float nearest 1e-6 ...
      {1e-6f, "0.000001"},
      {floatBits(std::bit_cast<uint32_t>(1e-6f) - 1), "9.999999e-7"},
      {1e-7f, "1e-7"},
      {-1e-7f, "-1e-7"},
      {1.5e-7f, "1.5e-7"},
      {2.5e-12f, "2.5e-12"},
      // ... and ends below the float nearest 1e21, with zeros filling up to the point.
      {1e20f, "100000000000000000000"},
      {floatBits(std::bit_cast<uint32_t>(1e21f) - 1), "999999950000000000000"},
      {1e21f, "1e+21"},
      {-1e21f, "-1e+21"},
      {3.4e38f, "3.4e+38"},
      {std::numeric_limits<float>::max(), "3.4028235e+38"},
      {std::numeric_limits<float>::min(), "1.1754944e-38"},
      {floatBits(0x007fffff), "1.1754942e-38"},  // largest denormal
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(encodedPorcentagem(c.value), c.expected)
        << "bits " << std::bit_cast<uint32_t>(c.value);
  }
}

// The two steps of a float's text apart: which digits, then where the point goes. The layout's
// switch to exponent form depends on the exponent alone.
TEST(Mensagem, ShortestDigitsThenLayout) {
  struct Digits {
    float value;
    const char* digits;
    int exponent;
  };
  const Digits digits[] = {
      {87.5f, "875", 1}, {16777216.0f, "16777216", 7},
      {1e-6f, "1", -6},  {floatBits(std::bit_cast<uint32_t>(1e-6f) - 1), "9999999", -7},
      {1e21f, "1", 21},  {std::numeric_limits<float>::denorm_min(), "1", -45},
  };
  for (const Digits& d : digits) {
    const ShortestDecimal got = shortestDecimal(d.value);
    EXPECT_EQ(got.digits, d.digits) << d.value;
    EXPECT_EQ(got.exponent, d.exponent) << d.value;
  }

  struct Layout {
    ShortestDecimal decimal;
    const char* text;
  };
  const Layout layouts[] = {
      {{"5", -1}, "0.5"},      {{"123", 1}, "12.3"},
      {{"123", 2}, "123"},     {{"123", 4}, "12300"},
      {{"1", -6}, "0.000001"}, {{"15", -7}, "1.5e-7"},
      {{"1", -7}, "1e-7"},     {{"12", 20}, "120000000000000000000"},
      {{"1", 21}, "1e+21"},    {{"34028235", 38}, "3.4028235e+38"},
  };
  for (const Layout& l : layouts) {
    EXPECT_EQ(layoutDecimal(l.decimal), l.text) << l.decimal.digits << "e" << l.decimal.exponent;
  }
}

TEST(Mensagem, TextsAreEscapedByClass) {
  struct Case {
    std::string value;
    const char* expected;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"\"", R"("\"")"},
      {"\\", R"("\\")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\x00\x01\x1b\x1f", 4), R"("\u0000\u0001\u001b\u001f")"},
      {" ~\x7f", "\" ~\x7f\""},
      {"<a>&", R"("\u003ca\u003e\u0026")"},
      {"a\xE2\x80\xA8z\xE2\x80\xA9", R"("a\u2028z\u2029")"},
      {"\xC3\xA9", "\"\xC3\xA9\""},                  // é copied
      {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},          // U+FFFD itself copied
      {"\xF0\x9F\x94\x8B", "\"\xF0\x9F\x94\x8B\""},  // 4-byte sequence copied
      {"\xF4\x8F\xBF\xBF", "\"\xF4\x8F\xBF\xBF\""},  // U+10FFFF copied
      {"\xED\x9F\xBF", "\"\xED\x9F\xBF\""},          // U+D7FF, just below the surrogates
  };
  for (const Case& c : cases) EXPECT_EQ(encodedControle(c.value), c.expected) << c.expected;
}

TEST(Mensagem, EachInvalidUtf8ByteBecomesOneReplacement) {
  struct Case {
    const char* what;
    std::string value;
    const char* expected;
  };
  const Case cases[] = {
      {"lone 0xFF", "\xFF", R"("\ufffd")"},
      {"stray continuation", "a\x80z", R"("a\ufffdz")"},
      {"0xC0/0xC1 leads", "\xC0\xC1", R"("\ufffd\ufffd")"},
      {"overlong 2-byte", "\xC0\xAF", R"("\ufffd\ufffd")"},
      {"overlong 3-byte", "\xE0\x80\xAF", R"("\ufffd\ufffd\ufffd")"},
      {"overlong 4-byte", "\xF0\x80\x80\xAF", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"surrogate", "\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"0xF5 lead", "\xF5\x80", R"("\ufffd\ufffd")"},
      {"cut at the end", "a\xE2\x82", R"("a\ufffd\ufffd")"},
      {"cut by ASCII", "\xE2\x82z", R"("\ufffd\ufffdz")"},
      {"cut then valid", "\xC3\xC3\xA9", "\"\\ufffd\xC3\xA9\""},
  };
  for (const Case& c : cases) EXPECT_EQ(encodedControle(c.value), c.expected) << c.what;
}

TEST(Mensagem, FirstNonFiniteFloatFailsTheWholeEncoding) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    void (*set)(Mensagem&);
    const char* error;
  };
  const Case cases[] = {
      {"NaN", [](Mensagem& m) { m.Porcentagem = kNaN; }, "json: unsupported value: NaN"},
      {"+Inf", [](Mensagem& m) { m.Voltagem = kInf; }, "json: unsupported value: +Inf"},
      {"-Inf", [](Mensagem& m) { m.RamPorcentagem = -kInf; }, "json: unsupported value: -Inf"},
      {"first in field order wins",
       [](Mensagem& m) {
         m.RamTotal = kNaN;
         m.Carga = -kInf;
         m.UsoCPU = kInf;
       },
       "json: unsupported value: -Inf"},
  };
  for (const Case& c : cases) {
    Mensagem m;
    c.set(m);
    const Result<std::string> r = encodeMensagem(m);
    EXPECT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error, c.error) << c.what;
    EXPECT_EQ(r.value, "") << c.what;
  }
}
