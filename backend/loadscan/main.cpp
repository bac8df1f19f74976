#include "console.hpp"
#include "process_source.hpp"
#include "scan.hpp"
#include "sleep.hpp"

int main() {
  prepareConsole();
  const auto Process_without_duplicates = ProcessVerifier_function(makeSystemSource());
  // The tests cannot make the real listing fail; its failure is tested on a missing fixture root.
  if (!Process_without_duplicates.ok()) {
    writeStderr(listingFailureMessage(Process_without_duplicates.error));
    endProcess(1);
  }
  // The line goes out before the wait: the front end reads it as soon as it is written.
  writeStdout(reportLine(Process_without_duplicates.value));
  sleepSeconds(2);
  endProcess(0);
}
