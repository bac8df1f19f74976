#include "relaunch.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
       "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"\xff\xfe", R"("\xff\xfe")"},
      {"\xc0\xaf", R"("\xc0\xaf")"},          // overlong '/'
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},  // a surrogate
      {"\xe2\x82", R"("\xe2\x82")"},          // cut short
      {"\xc2\x85", R"("\u0085")"},            // next line, a C1 control
      {"evil\xe2\x80\xaetxt.exe", R"("evil\u202etxt.exe")"},
      {"\xef\xbb\xbf", R"("\ufeff")"},
  };
  for (const auto& [path, quoted] : cases) EXPECT_EQ(quotePath(path), quoted) << quoted;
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
      [&](const std::string& path) -> std::optional<std::string> {
        started.push_back(path);
        if (path == "bad") return "no such thing";
        return std::nullopt;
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
  const RelaunchOps ops{[&](const std::string&) -> std::optional<std::string> {
                          ++calls;
                          return std::nullopt;
                        },
                        [&](std::string_view) { ++writes; }, [&](std::string_view) { ++writes; }};
  for (const char* paths : {"", "???", "??????"}) Reopen_function(paths, ops);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(writes, 0);
}

}  // namespace
