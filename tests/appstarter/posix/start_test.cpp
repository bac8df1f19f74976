#include "posix/start.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_posix_start_layer.hpp"

namespace {

const FileCheck kRun{RunCheck::Runnable, {}};
const FileCheck kFolder{RunCheck::Directory, {}};

// A launcher that takes every folder, so that these cases hold whatever a system's rule is.
std::optional<SpawnPlan> folderLauncher(const std::string& path, const FileCheck& what) {
  if (what.kind != RunCheck::Directory) return std::nullopt;
  return SpawnPlan{"/usr/bin/launch", {"launch", path}};
}

TEST(PosixStart, AProgramStartsFromItsFileUnderTheNameGiven) {
  FakePosixStartLayer sys;
  sys.tree = {{"/usr/bin/tool", kRun}, {"/opt/Tool.app", kFolder}};
  EXPECT_TRUE(posixStart("tool", sys.layer()).ok());
  EXPECT_TRUE(posixStart("/usr/bin/tool", sys.layer(folderLauncher)).ok());
  // Without a launcher (Linux) a folder is no program, whatever its name.
  const auto folder = posixStart("/opt/Tool.app", sys.layer());
  EXPECT_EQ(folder.error, R"(exec: "/opt/Tool.app": permission denied)");
  EXPECT_EQ(sys.calls, (std::vector<std::string>{"start /usr/bin/tool tool",
                                                 "start /usr/bin/tool /usr/bin/tool"}));
  sys.startFailure = "Exec format error";
  EXPECT_EQ(posixStart("tool", sys.layer()).error, "fork/exec /usr/bin/tool: Exec format error");
}

TEST(PosixStart, ALauncherTakesWhatItKnowsAndItsEndIsTheOutcome) {
  FakePosixStartLayer sys;
  sys.tree = {{"/opt/Tool.app", kFolder}, {"./Tool.app", kFolder}, {"Tool.app", kFolder}};
  EXPECT_TRUE(posixStart("/opt/Tool.app", sys.layer(folderLauncher)).ok());
  // A bare name is searched in PATH, even where a folder of that name is at hand.
  EXPECT_EQ(posixStart("Tool.app", sys.layer(folderLauncher)).error,
            R"(exec: "Tool.app": executable file not found in $PATH)");
  EXPECT_EQ(sys.calls, (std::vector<std::string>{"run /usr/bin/launch launch /opt/Tool.app"}));

  struct Case {
    Result<SpawnEnding> ending;
    const char* failure;
  };
  const Case cases[] = {
      {SpawnEnding{.exitStatus = 1,
                   .errorLine = "LSOpenURLsWithRole() failed with error -10810 for the file "
                                "/opt/Tool.app."},
       "/usr/bin/launch: LSOpenURLsWithRole() failed with error -10810 for the file "
       "/opt/Tool.app."},
      {SpawnEnding{.exitStatus = 1}, "/usr/bin/launch: exit status 1"},
      {SpawnEnding{.signal = 9}, "/usr/bin/launch: signal 9"},
      {Failure{"No such file or directory"},
       "fork/exec /usr/bin/launch: No such file or directory"},
  };
  for (const auto& c : cases) {
    sys.ending = c.ending;
    EXPECT_EQ(posixStart("./Tool.app", sys.layer(folderLauncher)).error, c.failure);
  }
}

}  // namespace
