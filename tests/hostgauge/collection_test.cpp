#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "battery_expect.hpp"
#include "collection.hpp"
#include "fake_system_source.hpp"

// Two batteries in one pass: a figure the second cannot give keeps the first one's.
TEST(Collection, AFigureTheLastBatteryCannotGiveKeepsTheEarlierBatterys) {
  FakeSystemSource fake;
  fake.batteries =
      Result(std::vector<BatteryReading>{reading(kAnHourLeft), reading({.state = BatteryState::Full,
                                                                        .remaining = 20000,
                                                                        .full = 40000,
                                                                        .design = 0,
                                                                        .rate = 0,
                                                                        .volts = 12})});
  Mensagem m;
  ASSERT_TRUE(collectSystemData(fake.source(), m).ok());
  EXPECT_EQ(m.Estado, "Full");
  EXPECT_EQ(m.Porcentagem, 50.0f);
  EXPECT_EQ(m.CapacidadeProjeto, 0.0f);
  EXPECT_EQ(m.VidaUtil, static_cast<float>(5000.0 / 6000.0 * 100));  // the first battery's
  EXPECT_EQ(m.Tempo, "N/A");
  EXPECT_TRUE(encodeMensagem(m).ok());
}

TEST(Collection, BytesToGiB) {
  const struct {
    uint64_t bytes;
    float gib;
  } cases[] = {
      {0, 0.0f},
      {1ull << 34, 16.0f},
      {(1ull << 34) - 1, 16.0f},  // single precision cannot tell it from 2^34
      {1536ull << 20, 1.5f},
      {1ull << 63, 8589934592.0f},
      {UINT64_MAX, 17179869184.0f},  // rounds up to 2^64: finite
  };
  for (const auto& c : cases) EXPECT_EQ(bytesToGiB(c.bytes), c.gib) << c.bytes;
}

TEST(Collection, FrequencyInGigahertz) {
  EXPECT_EQ(frequencyGHz(2400), 2.4f);
  EXPECT_EQ(frequencyGHz(3000), 3.0f);
  EXPECT_EQ(frequencyGHz(0), 0.0f);
  // What the front end sees.
  Mensagem m;
  m.FrequenciaCPU = frequencyGHz(2400);
  EXPECT_NE(encodeMensagem(m).value.find("\"frequenciaCPU\":2.4,"), std::string::npos);
  m.FrequenciaCPU = frequencyGHz(3000);
  EXPECT_NE(encodeMensagem(m).value.find("\"frequenciaCPU\":3,"), std::string::npos);
}

TEST(Collection, StepsRunInOrderAndFillTheirFields) {
  FakeSystemSource fake;
  fake.batteries = Result(std::vector<BatteryReading>{reading({.state = BatteryState::Discharging,
                                                               .remaining = 1000,
                                                               .full = 50000,
                                                               .design = 50000,
                                                               .rate = 5000,
                                                               .volts = 10}),
                                                      reading({.state = BatteryState::Full,
                                                               .remaining = 30000,
                                                               .full = 40000,
                                                               .design = 50000,
                                                               .rate = 0,
                                                               .volts = 12})});
  fake.memoryStatus =
      Result(MemoryStatus{(1ull << 34) - 1, 3ull << 30, (1ull << 34) - 1 - (3ull << 30), 37});
  Mensagem m;
  m.Controle = "refresh";
  EXPECT_TRUE(collectSystemData(fake.source(), m).ok());
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"batteries", "logical", "physical", "description",
                                                  "memory"}));
  // The second battery's figures are the ones left.
  EXPECT_EQ(m.Estado, "Full");
  EXPECT_EQ(m.Porcentagem, 75.0f);
  EXPECT_EQ(m.Voltagem, 12.0f);
  EXPECT_EQ(m.Tempo, "N/A");
  EXPECT_EQ(m.TemBateria, 1);
  EXPECT_EQ(m.ThreadsCPU, 8);
  EXPECT_EQ(m.CoresCPU, 4);
  EXPECT_EQ(m.ModeloCPU, "First package");
  EXPECT_EQ(m.FrequenciaCPU, 2.4f);
  EXPECT_EQ(m.RamTotal, 16.0f);
  EXPECT_EQ(m.RamLivre, 3.0f);
  EXPECT_EQ(m.RamUsada, bytesToGiB((1ull << 34) - 1 - (3ull << 30)));
  EXPECT_EQ(m.RamPorcentagem, 37.0f);
  EXPECT_EQ(m.UsoCPU, 0.0f);
  EXPECT_EQ(m.Flag, 0);
  EXPECT_EQ(m.Erro, "");
  EXPECT_EQ(m.Controle, "refresh");
}

TEST(Collection, BatteryPresenceAcrossPasses) {
  FakeSystemSource fake;
  Mensagem m;
  ASSERT_TRUE(collectSystemData(fake.source(), m).ok());
  EXPECT_EQ(m.TemBateria, 0);
  EXPECT_EQ(m.Estado, "N/A");
  EXPECT_EQ(m.Tempo, "N/A");
  EXPECT_EQ(m.CapacidadeAtual, 0.0f);

  // A battery after none: its figures are written, the presence flag stays 0.
  fake.batteries = Result(std::vector<BatteryReading>{reading(kAnHourLeft)});
  ASSERT_TRUE(collectSystemData(fake.source(), m).ok());
  EXPECT_EQ(m.TemBateria, 0);
  EXPECT_EQ(m.Estado, "Discharging");
  EXPECT_EQ(m.CapacidadeAtual, 1000.0f);

  // No battery after one: the last reading's figures stay.
  Mensagem later;
  fake.batteries = Result(std::vector<BatteryReading>{reading(kAnHourLeft)});
  ASSERT_TRUE(collectSystemData(fake.source(), later).ok());
  EXPECT_EQ(later.TemBateria, 1);
  fake.batteries = Result(std::vector<BatteryReading>{});
  ASSERT_TRUE(collectSystemData(fake.source(), later).ok());
  EXPECT_EQ(later.TemBateria, 0);
  EXPECT_EQ(later.Estado, "Discharging");
  EXPECT_EQ(later.Tempo, "1 h 0 min");
  EXPECT_EQ(later.CapacidadeAtual, 1000.0f);
}

TEST(Collection, EmptyDescriptionKeepsTheEarlierOne) {
  FakeSystemSource fake;
  Mensagem m;
  ASSERT_TRUE(collectSystemData(fake.source(), m).ok());
  fake.processorDescription = Result(std::vector<CPUInfo>{});
  ASSERT_TRUE(collectSystemData(fake.source(), m).ok());
  EXPECT_EQ(m.ModeloCPU, "First package");
  EXPECT_EQ(m.FrequenciaCPU, 2.4f);
}

TEST(Collection, AFailingStepStopsThePass) {
  const std::string threadsText = "Erro ao obter número de threads da CPU: ";
  const Failure boom{"boom"};
  const struct {
    int status;
    std::string text;
    std::function<void(FakeSystemSource&)> breakStep;
  } cases[] = {
      {1, "Erro ao obter informações da bateria: boom",
       [&](FakeSystemSource& f) { f.batteries = boom; }},
      {2, threadsText + "boom", [&](FakeSystemSource& f) { f.logicalProcessorCount = boom; }},
      {3, threadsText + "boom", [&](FakeSystemSource& f) { f.physicalCoreCount = boom; }},
      {4, threadsText + "boom", [&](FakeSystemSource& f) { f.processorDescription = boom; }},
      {5, "Erro ao obter informações da memória: boom",
       [&](FakeSystemSource& f) { f.memoryStatus = boom; }},
  };
  const std::vector<std::string> order{"batteries", "logical", "physical", "description", "memory"};
  for (const auto& c : cases) {
    FakeSystemSource fake;
    c.breakStep(fake);
    Mensagem m;
    const PassResult pass = collectSystemData(fake.source(), m);
    ASSERT_FALSE(pass.ok()) << c.status;
    EXPECT_EQ(pass.failure.status, c.status);
    EXPECT_EQ(pass.failure.text, c.text);
    EXPECT_EQ(m.Flag, c.status);
    EXPECT_EQ(m.Erro, c.text);
    // The later steps did not run.
    EXPECT_EQ(fake.calls, std::vector<std::string>(order.begin(), order.begin() + c.status));
  }
}
