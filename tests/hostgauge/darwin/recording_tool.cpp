// What hostgauge on a Mac answers to one request, worked out on any machine from that Mac's
// recordings: the macOS source's own rules and the agent's collection pass and encoder over
// the values the recordings hold.
//
//   darwin_recording <ioreg text> <sysctl text> [<vm_stat text>]
//
// The ioreg text is `ioreg -rn AppleSmartBattery` or `ioreg -a -rn AppleSmartBattery` (empty on a
// Mac without a battery), the sysctl text `sysctl hw sysctl.proc_translated
// machdep.cpu.brand_string`, the vm_stat text `vm_stat`. Writes the status line the agent would
// write for the request "refresh", or the failure text and the status the agent would end with.
// Status 64 when a file cannot be read, 65 when the ioreg text is no entry this tool can read
// (with the reason): a recording read wrongly would pass for a Mac's answer.

#include <optional>
#include <string>

#include "collection.hpp"
#include "console.hpp"
#include "darwin/recording.hpp"
#include "fake_system_source.hpp"
#include "mensagem.hpp"

namespace {

// The macOS source's operations over the recorded values.
// The battery entry is none where the recording shows no AppleSmartBattery entry.
FakeSystemSource recordedMachine(const std::optional<RegistryNumbers>& battery,
                                 const SysctlValues& sysctl,
                                 const std::optional<DarwinMemoryValues>& memory) {
  FakeSystemSource machine;
  machine.batteries = [battery]() -> Result<std::vector<BatteryReading>> {
    std::vector<BatteryReading> listing;
    if (!battery) return Result(listing);
    if (const auto reading = darwinBatteryReading(*battery)) listing.push_back(*reading);
    return Result(listing);
  };
  machine.logicalProcessorCount = [sysctl] {
    return darwinProcessorCount(sysctlInteger(sysctl, "hw.logicalcpu"), "hw.logicalcpu");
  };
  machine.physicalCoreCount = [sysctl] {
    return darwinProcessorCount(sysctlInteger(sysctl, "hw.physicalcpu"), "hw.physicalcpu");
  };
  machine.processorDescription = [sysctl] {
    return Result(darwinProcessorDescription(processorValues(sysctl)));
  };
  machine.memoryStatus = [memory]() -> Result<MemoryStatus> {
    if (!memory) return Failure{"no vm_stat recording"};
    return darwinMemoryStatus(*memory);
  };
  return machine;
}

}  // namespace

int main(int argc, char** argv) {
  prepareConsole();
  if (argc != 3 && argc != 4) {
    writeStderr("usage: darwin_recording <ioreg text> <sysctl text> [<vm_stat text>]\n");
    endProcess(64);
  }
  std::optional<std::string> texts[3];
  for (int i = 1; i < argc; ++i) {
    texts[i - 1] = readRecordingFile(argv[i]);
    if (!texts[i - 1]) {
      writeStderr(std::string("cannot read ") + argv[i] + "\n");
      endProcess(64);
    }
  }
  const SysctlValues sysctl = readSysctl(*texts[1]);
  const auto memory = texts[2] ? readVmStat(*texts[2], sysctl) : std::nullopt;
  Mensagem message;
  message.Controle = "refresh";
  const auto battery = readIoreg(*texts[0]);
  if (!battery.ok()) {
    writeStderr(std::string(argv[1]) + ": cannot read the ioreg text: " + battery.error + "\n");
    endProcess(65);
  }
  const auto entry =
      battery.value.empty() ? std::nullopt : std::optional(copiedBySource(battery.value));
  FakeSystemSource machine = recordedMachine(entry, sysctl, memory);
  const PassResult pass = collectSystemData(machine.source(), message);
  if (!pass.ok()) {
    writeStderr(pass.failure.text);
    endProcess(pass.failure.status);
  }
  const auto line = encodeStatusLine(message);
  if (!line.ok()) {
    writeStderr(line.error);
    endProcess(7);
  }
  writeStdout(line.value);
  endProcess(0);
}
