#include "windows/start.hpp"

#include "relaunch.hpp"
#include "windows/image.hpp"
#include "windows/text.hpp"

Result<StartPlan> startPlan(std::string_view file, std::string_view path,
                            std::string_view systemDirectory) {
  if (!isBatchFile(file)) return StartPlan{std::string(file), quoteCommandLineArgument(path)};
  if (file.find('%') != std::string_view::npos) return Failure{execFailure(file, kPercentInBatch)};
  if (file.find_first_of("\"\r\n") != std::string_view::npos) {
    return Failure{execFailure(file, kBreakInBatch)};
  }
  std::string interpreter(systemDirectory);
  if (interpreter.empty() || (interpreter.back() != '\\' && interpreter.back() != '/')) {
    interpreter += '\\';
  }
  interpreter += "cmd.exe";
  std::string line = "\"" + interpreter + "\" /d /v:off /s /c \"\"";
  line += file;
  line += "\"\"";
  return StartPlan{std::move(interpreter), std::move(line)};
}

int elevatedShow(std::string_view head) {
  return imageSubsystem(head) == kSubsystemWindowsCui ? kShowHidden : kShowNormal;
}

Result<void> startWithConsent(const std::string& file, const StartPlan& plan,
                              const StartLayer& layer) {
  uint32_t error = layer.createProcess(plan);
  if (error == kErrorElevationRequired) {
    const int show =
        isBatchFile(file) ? kShowHidden : elevatedShow(layer.readHead(file, kImageHeadBytes));
    error = layer.shellExecute(file, show);
  }
  if (error == 0) return {};
  return Failure{forkExecFailure(file, layer.message(error))};
}
