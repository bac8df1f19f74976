#include "posix/search.hpp"
#include "relaunch.hpp"

#include <gtest/gtest.h>

#include <map>

namespace {

// Paths the fake system knows; any other path is missing.
using FakeTree = std::map<std::string, FileCheck>;

RunCheckQuery queryOf(const FakeTree& tree) {
  return [&tree](const std::string& p) {
    const auto it = tree.find(p);
    return it == tree.end() ? FileCheck{} : it->second;
  };
}

const FileCheck kRun{RunCheck::Runnable, {}};
const FileCheck kNoRun{RunCheck::NotRunnable, {}};

TEST(ResolvePosixProgram, FollowsTheSearchRules) {
  const FakeTree tree = {
      {"/bin/tool", kRun},  {"./local", kRun},
      {"rel/inrel", kRun},  {"/bin/plain", kNoRun},
      {"/opt/plain", kRun}, {"/bin/both", kRun},
      {"./both", kRun},     {"/abs/prog", kRun},
      {"/abs/dir", kNoRun}, {"/abs/loop", {RunCheck::Failed, "Too many levels of symbolic links"}},
      {"./prog", kRun},
  };
  struct Case {
    const char* program;
    const char* path;
    std::string file;     // expected program file, or
    std::string failure;  // expected failure text
  };
  const std::string relative = "cannot run executable found relative to current directory";
  const std::string notFound = "executable file not found in $PATH";
  const Case cases[] = {
      {"tool", "/bin", "/bin/tool", ""},
      {"tool", "/usr/bin:/bin", "/bin/tool", ""},
      {"plain", "/bin:/opt", "/opt/plain", ""},  // no execute bit: the search goes on
      {"both", "/bin:", "/bin/both", ""},        // an absolute hit before the current directory
      // Empty items, wherever they are, stand for the current directory; relative hits refused.
      {"local", "/bin:", "", "exec: \"local\": " + relative},
      {"local", ":/bin", "", "exec: \"local\": " + relative},
      {"local", "/bin::/opt", "", "exec: \"local\": " + relative},
      {"local", "nothere:", "", "exec: \"local\": " + relative},
      {"local", ":", "", "exec: \"local\": " + relative},
      {"inrel", "rel:/bin", "", "exec: \"inrel\": " + relative},
      {"both", ":/bin", "", "exec: \"both\": " + relative},
      // Nothing found; an empty PATH names no directory at all.
      {"local", "/bin", "", "exec: \"local\": " + notFound},
      {"local", "", "", "exec: \"local\": " + notFound},
      {"nope", "/bin:", "", "exec: \"nope\": " + notFound},
      // A path with a '/' is checked as it is, PATH unused.
      {"/abs/prog", "", "/abs/prog", ""},
      {"./prog", "/bin", "./prog", ""},
      {"/abs/none", "/bin", "", R"(exec: "/abs/none": file does not exist)"},
      {"/abs/dir", "/bin", "", R"(exec: "/abs/dir": permission denied)"},
      {"/abs/loop", "/bin", "", R"(exec: "/abs/loop": Too many levels of symbolic links)"},
      {"/abs/prog\n", "/bin", "", R"(exec: "/abs/prog\n": file does not exist)"},
  };
  const RunCheckQuery check = queryOf(tree);
  for (const Case& c : cases) {
    const SearchResult r = resolvePosixProgram(c.program, c.path, check);
    EXPECT_EQ(r.value, c.file) << c.program << " in " << c.path;
    EXPECT_EQ(r.ok() ? "" : execFailure(c.program, r.error), c.failure)
        << c.program << " in " << c.path;
  }
}

TEST(PosixSearchDirectories, EveryItemInOrderEmptyOnesAsTheCurrentDirectory) {
  using Dirs = std::vector<std::string>;
  EXPECT_EQ(posixSearchDirectories(""), Dirs{});
  EXPECT_EQ(posixSearchDirectories("/bin"), (Dirs{"/bin"}));
  EXPECT_EQ(posixSearchDirectories("/usr/bin:"), (Dirs{"/usr/bin", "."}));
  EXPECT_EQ(posixSearchDirectories("::a"), (Dirs{".", ".", "a"}));
}

}  // namespace
