#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "windows/start.hpp"

// The one stand-in for the start layer (StartLayer): it answers from a script and records what it
// was asked.
struct FakeStartLayer {
  std::vector<uint32_t> createAnswers;
  std::vector<uint32_t> shellAnswers;
  std::vector<std::string> calls;
  // The first bytes of every program file read.
  std::string head;

  StartLayer layer() {
    return {
        [this](const StartPlan& plan) {
          calls.push_back("create " + plan.application);
          return next(createAnswers);
        },
        [this](const std::string& file, int show) {
          calls.push_back("shell " + file + " " + showName(show));
          return next(shellAnswers);
        },
        [this](const std::string& file, size_t size) {
          calls.push_back("read " + file);
          return head.substr(0, size);
        },
        [](uint32_t code) {
          switch (code) {
            case 2:
              return std::string("The system cannot find the file specified.");
            case 740:
              return std::string("The requested operation requires elevation.");
            case 1223:
              return std::string("The operation was canceled by the user.");
            default:
              return "winapi error #" + std::to_string(code);
          }
        },
    };
  }

  static std::string showName(int show) {
    if (show == kShowHidden) return "hidden";
    if (show == kShowNormal) return "normal";
    return "show " + std::to_string(show);
  }

  static uint32_t next(std::vector<uint32_t>& answers) {
    if (answers.empty()) return 31;  // asked more often than the case allows
    const uint32_t answer = answers.front();
    answers.erase(answers.begin());
    return answer;
  }
};
