#include "windows/search.hpp"
#include "relaunch.hpp"

#include <gtest/gtest.h>

#include <map>

namespace {

// A small Windows-like tree: paths are matched byte for byte, identities are given per file so a
// test can make two paths name one file (as a PATH entry pointing at the current folder would).
struct FakeEntry {
  FileKind kind;
  uint64_t index;
};
using FakeTree = std::map<std::string, FakeEntry>;

FileQuery queryOf(const FakeTree& tree) {
  return {
      [&tree](const std::string& p) {
        const auto it = tree.find(p);
        return it == tree.end() ? FileKind::Missing : it->second.kind;
      },
      [&tree](const std::string& p) -> std::optional<FileIdentity> {
        const auto it = tree.find(p);
        if (it == tree.end()) return std::nullopt;
        return FileIdentity{7, it->second.index};
      },
  };
}

constexpr FileKind F = FileKind::File;
constexpr FileKind D = FileKind::Directory;

const std::string kRelative = "cannot run executable found relative to current directory";

TEST(ResolveProgram, FollowsTheSearchRules) {
  const FakeTree tree = {
      {"C:\\bin\\tool.exe", {F, 1}},    {".\\local.exe", {F, 2}},
      {".\\same.exe", {F, 3}},          {"C:\\bin\\same.exe", {F, 3}},
      {".\\twin.exe", {F, 4}},          {"C:\\bin\\twin.exe", {F, 5}},
      {"rel\\inrel.cmd", {F, 6}},       {"C:\\semi;dir\\quoted.bat", {F, 7}},
      {"C:\\bin\\both.com", {F, 8}},    {"C:\\bin\\both.exe", {F, 9}},
      {"C:\\bin\\notes.txt", {F, 10}},  {"C:\\bin\\d.com", {D, 11}},
      {"C:\\bin\\d.exe", {F, 12}},      {".\\chain.exe", {F, 13}},
      {"rel\\chain.exe", {F, 13}},      {"C:\\bin\\chain.exe", {F, 13}},
      {".\\shadow.exe", {F, 14}},       {"rel\\shadow.exe", {F, 15}},
      {"C:\\bin\\shadow.exe", {F, 14}}, {"C:\\Tools\\mon.exe", {F, 16}},
      {"C:\\Tools\\folder", {D, 17}},   {"sub\\prog.bat", {F, 18}},
      {"C:prog.exe", {F, 19}},
  };
  const SearchEnvironment env{std::nullopt, "rel;C:\\bin;;\"C:\\semi;dir\"", false};
  const SearchEnvironment absOnly{std::nullopt, "C:\\bin", false};

  struct Case {
    const char* program;
    const SearchEnvironment& env;
    std::string file;     // expected program file, or
    std::string failure;  // expected failure text
  };
  const Case cases[] = {
      {"tool", env, "C:\\bin\\tool.exe", ""},
      {"tool.exe", env, "C:\\bin\\tool.exe", ""},
      {"quoted", env, "C:\\semi;dir\\quoted.bat", ""},
      {"both", env, "C:\\bin\\both.com", ""},  // list order
      {"d", env, "C:\\bin\\d.exe", ""},        // a directory is not a program file
      {"notes.txt", env, "C:\\bin\\notes.txt", ""},
      // Current directory and relative PATH entries.
      {"local", env, "", "exec: \"local\": " + kRelative},
      {"inrel", env, "", "exec: \"inrel\": " + kRelative},
      {"same", absOnly, "C:\\bin\\same.exe", ""},
      {"chain", env, "C:\\bin\\chain.exe", ""},
      {"twin", absOnly, "", "exec: \"twin\": " + kRelative},
      {"shadow", env, "", "exec: \"shadow\": " + kRelative},
      {"local",
       {std::nullopt, "C:\\bin", true},
       "",
       R"(exec: "local": executable file not found in %PATH%)"},
      {"twin", {std::nullopt, "C:\\bin", true}, "C:\\bin\\twin.exe", ""},
      // Nothing found.
      {"nope", env, "", R"(exec: "nope": executable file not found in %PATH%)"},
      {"nope.exe", env, "", R"(exec: "nope.exe": file does not exist)"},
      {"tool",
       {std::nullopt, std::nullopt, true},
       "",
       R"(exec: "tool": executable file not found in %PATH%)"},
      // A directory part or a drive.
      {"C:\\Tools\\old.exe", env, "C:\\Tools\\old.exe", ""},  // listed extension: not tested
      {"C:\\Tools\\OLD.EXE", env, "C:\\Tools\\OLD.EXE", ""},
      {"C:\\Tools\\mon", env, "C:\\Tools\\mon.exe", ""},
      {"C:\\Tools\\folder", env, "",
       R"(exec: "C:\\Tools\\folder": executable file not found in %PATH%)"},
      {"C:\\Tools\\old.exe\n", env, "", R"(exec: "C:\\Tools\\old.exe\n": file does not exist)"},
      {"C:\\Tools\\x.dir\\bin", env, "",
       R"(exec: "C:\\Tools\\x.dir\\bin": executable file not found in %PATH%)"},
      {"sub\\prog", env, "sub\\prog.bat", ""},
      {"sub/prog.bat", env, "sub/prog.bat", ""},
      {"C:prog", env, "C:prog.exe", ""},
  };
  const FileQuery files = queryOf(tree);
  for (const Case& c : cases) {
    const SearchResult r = resolveProgram(c.program, c.env, files);
    EXPECT_EQ(r.value, c.file) << c.program;
    EXPECT_EQ(r.ok() ? "" : execFailure(c.program, r.error), c.failure) << c.program;
  }
}

TEST(ResolveProgram, UsesPathextInItsOrder) {
  const FakeTree tree = {{"C:\\bin\\run.py", {F, 1}}, {"C:\\bin\\run.exe", {F, 2}}};
  const SearchEnvironment env{".PY;.EXE", "C:\\bin", true};
  EXPECT_EQ(resolveProgram("run", env, queryOf(tree)).value, "C:\\bin\\run.py");
  EXPECT_EQ(resolveProgram("D:\\x\\script.PY", env, queryOf(tree)).value, "D:\\x\\script.PY");
}

TEST(ExtensionList, LowerCasedDottedAndDefaulted) {
  const std::vector<std::string> defaults{".com", ".exe", ".bat", ".cmd"};
  EXPECT_EQ(extensionList(std::nullopt), defaults);
  EXPECT_EQ(extensionList(""), defaults);
  EXPECT_EQ(extensionList(".COM;EXE;;.Bat;"), (std::vector<std::string>{".com", ".exe", ".bat"}));
}

TEST(SearchDirectories, QuotesRemovedAndEmptyItemsSkipped) {
  EXPECT_EQ(searchDirectories(R"(C:\a;;"C:\b;c";rel;"";C:\"d e"\f)"),
            (std::vector<std::string>{"C:\\a", "C:\\b;c", "rel", "C:\\d e\\f"}));
  EXPECT_TRUE(searchDirectories("").empty());
}

TEST(IsAbsoluteWindowsPath, DriveWithSeparatorOrShare) {
  for (const char* p : {"C:\\", "c:/x", "\\\\server\\share", "//server/share"}) {
    EXPECT_TRUE(isAbsoluteWindowsPath(p)) << p;
  }
  for (const char* p : {"", ".", "rel\\x", "\\rooted", "C:", "C:rel", "1:\\x"}) {
    EXPECT_FALSE(isAbsoluteWindowsPath(p)) << p;
  }
}

}  // namespace
