#include "relaunch.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "print_table.hpp"

namespace {

using namespace std::string_literals;

TEST(FeedRequest, StopsAtTheFirstAsteriskWhateverTheChunking) {
  struct Case {
    std::vector<std::string> chunks;
    bool complete;
    std::string bytes;
  };
  const std::string longEntry(5000, 'x');
  const Case cases[] = {
      {{"a???b*"}, true, "a???b*"},
      {{"close**"}, true, "close*"},
      {{"a*b*"}, true, "a*"},
      {{"a", "", "b", "c*trailing"}, true, "abc*"},
      {{"first*", "second*"}, true, "first*"},
      {{"*"}, true, "*"},
      {{"no terminator", "yet"}, false, "no terminatoryet"},
      {{}, false, ""},
      {{longEntry.substr(0, 4096), longEntry.substr(4096), "*"}, true, longEntry + "*"},
  };
  for (const Case& c : cases) {
    RequestReader reader;
    bool done = false;
    for (const std::string& chunk : c.chunks) done = feedRequest(reader, chunk);
    EXPECT_EQ(done, c.complete) << c.bytes;
    EXPECT_EQ(reader.complete, c.complete) << c.bytes;
    EXPECT_EQ(reader.bytes, c.bytes);
  }
}

TEST(RequestReader, ARequestLongerThanTheLimitIsNotHeld) {
  struct Case {
    std::vector<std::string> chunks;
    bool complete;
    bool tooLong;
  };
  // A limit of 4 bytes, the asterisk counted.
  const Case cases[] = {
      {{"abc*"}, true, false},          {{"ab", "c*more"}, true, false}, {{"abcd*"}, false, true},
      {{"ab", "cd", "*"}, false, true}, {{"abcde", "*"}, false, true},
  };
  for (const Case& c : cases) {
    RequestReader reader;
    reader.limit = 4;
    bool done = false;
    for (const std::string& chunk : c.chunks) done = feedRequest(reader, chunk);
    EXPECT_EQ(done, c.complete) << c.chunks.front();
    EXPECT_EQ(reader.tooLong, c.tooLong) << c.chunks.front();
    if (c.tooLong) {
      EXPECT_TRUE(reader.bytes.empty());
    }
  }
  EXPECT_EQ(requestTooLongText(), "request longer than 16777216 bytes");
}

TEST(RequestText, DropsTrailingAsterisksOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"*", ""},
      {"***", ""},
      {"close*", "close"},
      {"close**", "close"},
      {" a \r\n*", " a \r\n"},
      {"a*b*", "a*b"},
  };
  for (const auto& [request, text] : cases) EXPECT_EQ(requestText(request), text) << request;
}

TEST(IsCloseRequest, OnlyTheFiveExactBytes) {
  EXPECT_TRUE(isCloseRequest("close"));
  for (const char* other : {"Close", "close ", " close", "close\n", "CLOSE", "", "clos"}) {
    EXPECT_FALSE(isCloseRequest(other)) << other;
  }
}

TEST(CutEntries, SeparatorsDoNotOverlap) {
  struct Case {
    std::string paths;
    std::vector<std::string_view> entries;
  };
  const Case cases[] = {
      {"", {""}},
      {"a", {"a"}},
      {"???", {"", ""}},
      {"??????", {"", "", ""}},
      {"a????b", {"a", "?b"}},
      {"a?????", {"a", "??"}},
      {"a??b", {"a??b"}},
      {"x???y???", {"x", "y", ""}},
      {"C:\\a.exe???notepad", {"C:\\a.exe", "notepad"}},
      {"a\n???\nb", {"a\n", "\nb"}},
  };
  for (const Case& c : cases) EXPECT_EQ(cutEntries(c.paths), c.entries) << c.paths;
}

TEST(QuotePath, EscapesWhatWouldHideOrBreakTheText) {
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {R"(C:\Tools\a.exe)", R"("C:\\Tools\\a.exe")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {"a.exe\n", R"("a.exe\n")"},
      {"\t\r\a\b\f\v", R"("\t\r\a\b\f\v")"},
      {"nul\0x"s, R"("nul\x00x")"},
      {"\x1b[31m\x7f", R"("\x1b[31m\x7f")"},
      {"\xff\xfe", R"("\xff\xfe")"},
      {"\xc0\xaf", R"("\xc0\xaf")"},                  // overlong '/'
      {"\xe2\x82", R"("\xe2\x82")"},                  // cut short
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // above U+10FFFF
      {"evil\xe2\x80\xaetxt.exe", R"("evil\u202etxt.exe")"},
  };
  for (const auto& [path, quoted] : cases) EXPECT_EQ(quotePath(path), quoted) << quoted;
}

// One row per general category: L, M, N, P and S print as themselves, and of the separators only
// the ASCII space; every other character is escaped, by its code point when it is not ASCII.
TEST(QuotePath, PrintsCharactersByGeneralCategory) {
  struct Case {
    const char* category;
    std::string path;
    std::string quoted;  // without the surrounding quotes; empty: the path itself
  };
  const Case cases[] = {
      {"Lu", "A\xc3\x89", ""},
      {"Ll", "a\xc3\xa9", ""},
      {"Lt", "\xc7\x85", ""},
      {"Lm", "\xca\xb0", ""},
      {"Lo", "\xe4\xb8\xad", ""},
      {"Mn", "e\xcc\x81", ""},
      {"Mc", "\xe0\xa4\x83", ""},
      {"Me", "\xe2\x83\x9d", ""},
      {"Nd", "7\xd9\xa3", ""},
      {"Nl", "\xe2\x85\xa0", ""},
      {"No", "\xc2\xb2", ""},
      {"Pc", "_\xe2\x80\xbf", ""},
      {"Pd", "-\xe2\x80\x94", ""},
      {"Ps", "(\xe3\x80\x8c", ""},
      {"Pe", ")\xe3\x80\x8d", ""},
      {"Pi", "\xc2\xab", ""},
      {"Pf", "\xc2\xbb", ""},
      {"Po", "!\xc2\xbf", ""},
      {"Sm", "+\xe2\x88\x91", ""},
      {"Sc", "$\xe2\x82\xac", ""},
      {"Sk", "^\xcb\x82", ""},
      {"So", "\xc2\xa9\xf0\x9f\x98\x80", ""},
      {"Zs", "a b", ""},
      {"Zs",
       "a\xc2\xa0"
       "b\xe1\x9a\x80\xe2\x80\x80\xe2\x80\x8a\xe2\x80\xaf\xe2\x81\x9f\xe3\x80\x80",
       R"(a\u00a0b\u1680\u2000\u200a\u202f\u205f\u3000)"},
      {"Zl", "\xe2\x80\xa8", R"(\u2028)"},
      {"Zp", "\xe2\x80\xa9", R"(\u2029)"},
      {"Cc", "\x01\x1f\x7f\xc2\x85\xc2\x9f", R"(\x01\x1f\x7f\u0085\u009f)"},
      {"Cf", "\xc2\xad\xe2\x80\x8b\xef\xbb\xbf\xf3\xa0\x80\x81", R"(\u00ad\u200b\ufeff\U000e0001)"},
      {"Cs", "\xed\xa0\x80", R"(\xed\xa0\x80)"},  // not UTF-8: byte by byte
      {"Co", "\xee\x80\x80\xf3\xb0\x80\x80", R"(\ue000\U000f0000)"},
      {"Cn", "\xcd\xb8\xef\xbf\xbf\xf4\x8f\xbf\xbf", R"(\u0378\uffff\U0010ffff)"},
  };
  for (const Case& c : cases) {
    const std::string inner = c.quoted.empty() ? c.path : c.quoted;
    EXPECT_EQ(quotePath(c.path), "\"" + inner + "\"") << c.category;
  }
}

// Every code point against the general category in the Unicode data the table was made from.
TEST(IsPrintable, MatchesUnicodeData) {
  std::ifstream readme("/usr/share/unicode/ReadMe.txt");
  std::ifstream data("/usr/share/unicode/UnicodeData.txt");
  if (!readme || !data) GTEST_SKIP() << "no Unicode data (Debian's unicode-data) on this machine";
  std::stringstream text;
  text << readme.rdbuf();
  if (text.str().find(std::string("Version ") + kPrintTableUnicodeVersion) == std::string::npos) {
    GTEST_SKIP() << "the machine's Unicode data is not version " << kPrintTableUnicodeVersion;
  }
  std::vector<bool> expected(0x110000, false);
  std::string line;
  uint32_t rangeStart = 0;
  bool inRange = false;
  while (std::getline(data, line)) {
    const size_t semi1 = line.find(';');
    const size_t semi2 = line.find(';', semi1 + 1);
    const std::string name = line.substr(semi1 + 1, semi2 - semi1 - 1);
    const char major = line[semi2 + 1];
    const uint32_t code = static_cast<uint32_t>(std::stoul(line.substr(0, semi1), nullptr, 16));
    if (name.ends_with(", First>")) {
      rangeStart = code;
      inRange = true;
      continue;
    }
    const uint32_t first = inRange ? rangeStart : code;
    inRange = false;
    for (uint32_t c = first; c <= code; ++c)
      expected[c] = std::string_view("LMNPS").find(major) != std::string_view::npos;
  }
  expected[' '] = true;
  int mismatches = 0;
  for (uint32_t c = 0; c < expected.size(); ++c) {
    if (isPrintable(c) != expected[c] && ++mismatches <= 10) ADD_FAILURE() << std::hex << "U+" << c;
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(Messages, EntriesAndFailuresAreInsertedAsTheyAre) {
  EXPECT_EQ(readFailedMessage("EOF"), "Erro ao ler mensagem: EOF\n");
  EXPECT_EQ(startedMessage("50%s\n"), "Iniciado: 50%s\n\n");
  EXPECT_EQ(startFailedMessage("%v", "why"), "Erro ao iniciar %v: why");
  EXPECT_EQ(execFailure("C:\\x", "file does not exist"), R"(exec: "C:\\x": file does not exist)");
}

TEST(ReopenFunction, StartsEachNonEmptyEntryInOrderAndReportsEach) {
  std::vector<std::string> events;
  std::vector<std::string> started;
  const RelaunchOps ops{
      [&](const std::string& path) -> Result<void> {
        started.push_back(path);
        if (path == "bad") return Failure{"no such thing"};
        return {};
      },
      [&](std::string_view s) { events.push_back("out:" + std::string(s)); },
      [&](std::string_view s) { events.push_back("err:" + std::string(s)); },
  };
  Reopen_function("a???bad??????a???x\0y???%s"s, ops);

  // The entry holding a NUL is never handed to the program start: "x" must not run.
  EXPECT_EQ(started, (std::vector<std::string>{"a", "bad", "a", "%s"}));
  EXPECT_EQ(events, (std::vector<std::string>{
                        "out:Iniciado: a\n",
                        "err:Erro ao iniciar bad: no such thing",
                        "out:Iniciado: a\n",
                        "err:Erro ao iniciar x\0y: exec: \"x\\x00y\": path holds a NUL byte"s,
                        "out:Iniciado: %s\n",
                    }));
}

TEST(ReopenFunction, EmptyEntriesStartNothingAndSayNothing) {
  int calls = 0;
  int writes = 0;
  const RelaunchOps ops{[&](const std::string&) -> Result<void> {
                          ++calls;
                          return {};
                        },
                        [&](std::string_view) { ++writes; }, [&](std::string_view) { ++writes; }};
  for (const char* paths : {"", "???", "??????"}) Reopen_function(paths, ops);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(writes, 0);
}

}  // namespace
