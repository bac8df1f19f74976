#include "darwin/bundle.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "posix/fake_posix_start_layer.hpp"
#include "relaunch.hpp"

namespace {

const FileCheck kFolder{RunCheck::Directory, {}};
const FileCheck kRun{RunCheck::Runnable, {}};

TEST(AppBundle, AFolderNamedDotApp) {
  struct Case {
    const char* path;
    FileCheck what;
    bool bundle;
  };
  const Case cases[] = {
      {"/Applications/Kestrelfox.app", kFolder, true},
      {"/Applications/Kestrelfox.app/", kFolder, true},
      {"/Applications/Safari.APP", kFolder, true},  // the default file system ignores case
      {"Apps/Tool.app", kFolder, true},
      {"/Applications/Kestrelfox.app/Contents/MacOS/Kestrelfox", kRun, false},
      {"/usr/local/bin/tool.app", kRun, false},  // a program file with that name
      {"/Applications/Kestrelfox.app", {RunCheck::Missing, {}}, false},
      {"/Users/me/Documents", kFolder, false},
      {"/Users/me/.app", kFolder, false},
      {"/Users/me/x.apps", kFolder, false},
      {"/Users/me/app", kFolder, false},
  };
  for (const auto& c : cases) EXPECT_EQ(isAppBundle(c.path, c.what), c.bundle) << c.path;
}

TEST(AppBundle, StartsThroughLaunchServicesAsFinderDoes) {
  struct Case {
    const char* path;
    std::vector<std::string> argv;
  };
  const Case cases[] = {
      {"/Applications/Kestrelfox.app", {"open", "/Applications/Kestrelfox.app"}},
      // No "-n": a copy already running comes to the front rather than a second one beside it.
      // A relative path never reads as one of open's options.
      {"-n.app", {"open", "./-n.app"}},
      {"Apps/Tool.app/", {"open", "./Apps/Tool.app/"}},
  };
  for (const auto& c : cases) {
    const auto plan = appBundlePlan(c.path, kFolder);
    ASSERT_TRUE(plan.has_value()) << c.path;
    EXPECT_EQ(plan->file, "/usr/bin/open");
    EXPECT_EQ(plan->argv, c.argv);
  }
  EXPECT_FALSE(appBundlePlan("/Applications/Kestrelfox.app/Contents/MacOS/Kestrelfox", kRun));
}

// Through the start layer and the relaunch, as the front end sees it: the bundle is opened (the
// launcher waited for), the inner program and any other path started as a program, and
// "Iniciado" names each entry as it was given.
TEST(AppBundle, TheRelaunchOfABundleAndOfAProgram) {
  FakePosixStartLayer mac;
  mac.tree = {{"/Applications/Kestrelfox.app/", kFolder},
              {"/Applications/Kestrelfox.app/Contents/MacOS/Kestrelfox", kRun},
              {"/Applications/Broken.app", kFolder}};
  std::string out;
  std::string err;
  const RelaunchOps ops{
      [&mac](const std::string& path) {
        if (path.find("Broken") != std::string::npos) {
          mac.ending = SpawnEnding{.exitStatus = 1,
                                   .errorLine =
                                       "The application cannot be opened for an "
                                       "unexpected reason"};
        }
        return posixStart(path, mac.layer(appBundlePlan));
      },
      [&out](std::string_view text) { out += text; },
      [&err](std::string_view text) { err += text; },
  };
  const std::string entries[] = {"/Applications/Kestrelfox.app/",
                                 "/Applications/Kestrelfox.app/Contents/MacOS/Kestrelfox",
                                 "/Applications/Broken.app"};
  Reopen_function(entries[0] + "???" + entries[1] + "???" + entries[2], ops);
  EXPECT_EQ(mac.calls, (std::vector<std::string>{
                           "run /usr/bin/open open /Applications/Kestrelfox.app/",
                           "start /Applications/Kestrelfox.app/Contents/MacOS/Kestrelfox "
                           "/Applications/Kestrelfox.app/Contents/MacOS/Kestrelfox",
                           "run /usr/bin/open open /Applications/Broken.app",
                       }));
  EXPECT_EQ(out,
            "Iniciado: /Applications/Kestrelfox.app/\n"
            "Iniciado: /Applications/Kestrelfox.app/Contents/MacOS/Kestrelfox\n");
  EXPECT_EQ(err,
            "Erro ao iniciar /Applications/Broken.app: /usr/bin/open: The application cannot be "
            "opened for an unexpected reason");
}

}  // namespace
