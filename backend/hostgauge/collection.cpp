#include "collection.hpp"

#include <utility>

#include "battery.hpp"

namespace {

constexpr const char* kBatteryText = "Erro ao obter informações da bateria: ";
// Steps 2, 3 and 4 share one text, threads named even for cores and description: the front end
// knows the processor failure by these words and tells the steps apart by the status alone.
constexpr const char* kProcessorText = "Erro ao obter número de threads da CPU: ";
constexpr const char* kMemoryText = "Erro ao obter informações da memória: ";

StepFailure stepFailure(Mensagem& message, int status, const char* prefix,
                        const std::string& error) {
  std::string text = prefix + error;
  // Never sent (the program ends with the failure on standard error), but the record stays true.
  message.Flag = status;
  message.Erro = text;
  return StepFailure{status, std::move(text)};
}

}  // namespace

float bytesToGiB(uint64_t bytes) {
  const auto count = static_cast<float>(bytes);
  return count / 1024.0f / 1024.0f / 1024.0f;
}

float frequencyGHz(double mhz) {
  return static_cast<float>(mhz) / 1000.0f;
}

PassResult collectSystemData(const SystemSource& source, Mensagem& message) {
  const auto batteries = source.batteries();
  if (!batteries.ok()) return stepFailure(message, 1, kBatteryText, batteries.error);
  if (batteries.value.empty()) {
    message.TemBateria = 0;
  } else {
    for (const auto& bat : batteries.value) applyBatteryReading(bat, message);
  }

  const auto threads = source.logicalProcessorCount();
  if (!threads.ok()) return stepFailure(message, 2, kProcessorText, threads.error);
  message.ThreadsCPU = threads.value;

  const auto cores = source.physicalCoreCount();
  if (!cores.ok()) return stepFailure(message, 3, kProcessorText, cores.error);
  message.CoresCPU = cores.value;

  // Step 4 takes what step 3 read of this same pass, kept by the source (SystemSource says so).
  const auto cpuInfo = source.processorDescription();
  if (!cpuInfo.ok()) return stepFailure(message, 4, kProcessorText, cpuInfo.error);
  // A source that found no package leaves the earlier description in place.
  if (!cpuInfo.value.empty()) {
    message.ModeloCPU = cpuInfo.value.front().ModelName;
    message.FrequenciaCPU = frequencyGHz(cpuInfo.value.front().Mhz);
  }

  const auto vm = source.memoryStatus();
  if (!vm.ok()) return stepFailure(message, 5, kMemoryText, vm.error);
  message.RamTotal = bytesToGiB(vm.value.Total);
  message.RamUsada = bytesToGiB(vm.value.Used);
  message.RamLivre = bytesToGiB(vm.value.Available);
  message.RamPorcentagem = static_cast<float>(vm.value.UsedPercent);
  return PassResult();
}
