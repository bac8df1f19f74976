#include "linux/system_info_calls.hpp"

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "linux/kernel_file_calls.hpp"

namespace {

// The source's state for the run: the reader's buffers, and cpuinfo's findings from step 3 for
// step 4 of the same pass, so that one pass reads /proc/cpuinfo once. Step 4 takes them and
// nothing is left for the next request.
struct LinuxState {
  FileReader files;
  std::optional<ProcessorFacts> processorFacts;

  explicit LinuxState(const std::string& root) : files(root) {}
};

}  // namespace

SystemSource makeLinuxSource(const std::string& root) {
  const auto state = std::make_shared<LinuxState>(root);
  return SystemSource{
      [state] { return listBatteries(state->files); },
      [state] { return logicalCount(state->files); },
      [state] {
        state->processorFacts = readProcessorFacts(state->files);
        return state->processorFacts->cores;
      },
      [state] {
        if (!state->processorFacts) state->processorFacts = readProcessorFacts(state->files);
        auto description = std::move(state->processorFacts->description);
        state->processorFacts.reset();
        return description;
      },
      [state] { return readMemoryStatus(state->files); },
  };
}

SystemSource makeSystemSource() {
  return makeLinuxSource("/");
}

void endAgent(int status) {
  std::_Exit(status);
}
