#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "posix/search.hpp"
#include "posix/start.hpp"

// How a Mac starts what a user or the front end names as an app: `/Applications/Name.app` is a
// folder (a bundle), which the system runs through LaunchServices, as Finder does. Pure, so that
// every build's tests run it.

// LaunchServices' own command, which opens a path as a double click in Finder would.
inline constexpr std::string_view kOpenCommand = "/usr/bin/open";

// Whether `path` names an application bundle: a folder whose name, trailing slashes aside, ends
// in ".app" in any case (the Mac's default file system ignores case).
bool isAppBundle(std::string_view path, const FileCheck& what);

// The bundle's start as Finder's: `open <bundle>` launches the app, or brings a copy already
// running to the front (`-n` would start a second copy beside it). A relative path is given as
// "./path", so that open never reads it as an option. None for anything but a bundle, which
// starts as a program.
std::optional<SpawnPlan> appBundlePlan(const std::string& path, const FileCheck& what);
