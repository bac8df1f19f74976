#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "battery.hpp"
#include "collection.hpp"

namespace {

BatteryReading reading(int8_t state, double remaining, double full, double design, double rate,
                       double voltage) {
  return BatteryReading{state, remaining, full, design, rate, voltage, voltage};
}

// A source whose answers each test sets; by default a machine with no battery that works.
struct FakeSource {
  Result<std::vector<BatteryReading>> batteries = Result(std::vector<BatteryReading>{});
  Result<int> threads = Result(8);
  Result<int> cores = Result(4);
  Result<std::vector<CPUInfo>> description =
      Result(std::vector<CPUInfo>{{"First package", 2400}, {"Second package", 3000}});
  Result<MemoryStatus> memory = Result(MemoryStatus{1ull << 34, 1ull << 33, 1ull << 33, 50});
  std::vector<std::string> calls;

  SystemSource source() {
    return SystemSource{
        [this] {
          calls.push_back("batteries");
          return batteries;
        },
        [this](bool logical) {
          calls.push_back(logical ? "logical" : "physical");
          return logical ? threads : cores;
        },
        [this] {
          calls.push_back("description");
          return description;
        },
        [this] {
          calls.push_back("memory");
          return memory;
        },
    };
  }
};

}  // namespace

TEST(BatteryFigures, TimeTextFollowsTheState) {
  // One hour left at this rate, four to full: only "Discharging" shows the time left.
  const struct {
    int8_t state;
    const char* estado;
    const char* tempo;
  } cases[] = {
      {4, "Discharging", "1 h 0 min"}, {3, "Charging", "4 h 0 min"},   {1, "Empty", "4 h 0 min"},
      {2, "Full", "4 h 0 min"},        {-1, "Undefined", "4 h 0 min"}, {0, "Unknown", "4 h 0 min"},
      {5, "Idle", "4 h 0 min"},        {6, "", "4 h 0 min"},
  };
  for (const auto& c : cases) {
    Mensagem m;
    applyBatteryReading(reading(c.state, 10000, 50000, 60000, 10000, 10), m);
    EXPECT_EQ(m.Estado, c.estado) << int{c.state};
    EXPECT_EQ(m.Tempo, c.tempo) << int{c.state};
  }
}

TEST(BatteryFigures, FieldsOfOneReading) {
  Mensagem m;
  applyBatteryReading(reading(4, 10000, 50000, 60000, 10000, 10), m);
  EXPECT_EQ(m.Porcentagem, 20.0f);
  EXPECT_EQ(m.CapacidadeAtual, 1000.0f);
  EXPECT_EQ(m.CapacidadeTotal, 5000.0f);
  EXPECT_EQ(m.CapacidadeProjeto, 6000.0f);
  EXPECT_EQ(m.Voltagem, 10.0f);
  EXPECT_EQ(m.Carga, 1000.0f);
  EXPECT_EQ(m.VidaUtil, static_cast<float>(5000.0 / 6000.0 * 100));
  EXPECT_EQ(m.TemBateria, 1);
}

TEST(BatteryFigures, WorkedCases) {
  // 11100 mV / 1000 is just above 11.1, so the time left falls just below 0.2 h: 11 minutes.
  Mensagem discharging;
  applyBatteryReading(reading(4, 1000, 50000, 50000, 5000, 11100 / 1000.0), discharging);
  EXPECT_EQ(discharging.Tempo, "0 h 11 min");

  // More left than the full charge: a negative time to full, truncated toward zero.
  Mensagem overfull;
  applyBatteryReading(reading(3, 65000, 50000, 50000, 10000, 12), overfull);
  EXPECT_EQ(overfull.Tempo, "-1 h -30 min");
  EXPECT_EQ(overfull.Porcentagem, 130.0f);

  // A new battery above its design capacity is not capped.
  Mensagem fresh;
  applyBatteryReading(reading(2, 52000, 52000, 50000, 1000, 12), fresh);
  EXPECT_EQ(fresh.VidaUtil, 104.0f);
}

TEST(BatteryFigures, NonFiniteQuotientsLeaveNoTime) {
  const struct {
    const char* what;
    BatteryReading bat;
    bool finiteFigures;
  } cases[] = {
      {"charged on mains, zero rate", reading(2, 50000, 50000, 50000, 0, 12), true},
      {"discharging, zero rate", reading(4, 50000, 50000, 50000, 0, 12), true},
      {"zero voltage", reading(4, 50000, 50000, 50000, 1000, 0), false},
      {"zero voltage, charging", reading(3, 40000, 50000, 50000, 1000, 0), false},
  };
  for (const auto& c : cases) {
    Mensagem m;
    applyBatteryReading(c.bat, m);
    EXPECT_EQ(m.Tempo, "N/A") << c.what;
    EXPECT_EQ(std::isfinite(m.CapacidadeAtual) && std::isfinite(m.Carga), c.finiteFigures)
        << c.what;
  }
  EXPECT_EQ(timeText(INFINITY), "N/A");
  EXPECT_EQ(timeText(-INFINITY), "N/A");
  EXPECT_EQ(timeText(NAN), "N/A");
  EXPECT_EQ(timeText(1e300), "N/A");  // finite, but no int64 holds it
  EXPECT_EQ(timeText(-9.2e18), "-9200000000000000000 h 0 min");
}

TEST(BatteryFigures, ZeroFiguresMakeTheMessageUnencodable) {
  // The pass does not test its figures: the encoder refuses the first non-finite one.
  const struct {
    const char* what;
    BatteryReading bat;
    const char* error;
  } cases[] = {
      {"zero full charge", reading(4, 1000, 0, 50000, 1000, 12), "json: unsupported value: +Inf"},
      {"zero full charge, empty", reading(4, 0, 0, 50000, 1000, 12),
       "json: unsupported value: NaN"},
      {"zero voltage", reading(4, 1000, 50000, 50000, 1000, 0), "json: unsupported value: +Inf"},
      {"zero design", reading(4, 1000, 50000, 0, 1000, 12), "json: unsupported value: +Inf"},
  };
  for (const auto& c : cases) {
    Mensagem m;
    applyBatteryReading(c.bat, m);
    const Result<std::string> json = encodeMensagem(m);
    EXPECT_FALSE(json.ok()) << c.what;
    EXPECT_EQ(json.error, c.error) << c.what;
  }
  // A charged battery on mains reports a zero rate: every figure still encodes.
  Mensagem charged;
  applyBatteryReading(reading(2, 50000, 50000, 50000, 0, 12), charged);
  EXPECT_TRUE(encodeMensagem(charged).ok());
}

TEST(Collection, BytesToGB) {
  const struct {
    uint64_t bytes;
    float gb;
  } cases[] = {
      {0, 0.0f},
      {1ull << 34, 16.0f},
      {(1ull << 34) - 1, 16.0f},  // single precision cannot tell it from 2^34
      {1536ull << 20, 1.5f},
      {1ull << 63, 8589934592.0f},
      {UINT64_MAX, 17179869184.0f},  // rounds up to 2^64: finite
  };
  for (const auto& c : cases) EXPECT_EQ(bytesToGB(c.bytes), c.gb) << c.bytes;
}

TEST(Collection, MemoryLoadIsTruncatedAndNeverWraps) {
  constexpr uint64_t kMax = UINT64_MAX;
  const struct {
    uint64_t used;
    uint64_t total;
    uint64_t load;
  } cases[] = {
      {0, 1, 0},
      {1, 1, 100},
      {1, 3, 33},
      {2, 3, 66},  // truncated, not rounded
      {99, 100, 99},
      {(16303384ull - 10485760ull) * 1024, 16303384ull * 1024, 35},
      // used * 100 above 2^64: the remainder of used / total times 100 wrapped before.
      {200000000000000ull * 1024 - 1024, 200000000000000ull * 1024, 99},
      {kMax - 1, kMax, 99},
      {kMax, kMax, 100},
      {kMax / 100 + 1, kMax, 1},
      {kMax / 2, kMax, 49},
      {kMax / 2 + 1, kMax, 50},
      {(1ull << 63) - 1, 1ull << 63, 99},
      {kMax / 100, kMax / 100 + 1, 99},
      {0, kMax, 0},
      {0, 0, 0},       // no total
      {5, 0, 0},       // no total
      {kMax, 7, 100},  // used above total counts as the total
  };
  for (const auto& c : cases)
    EXPECT_EQ(memoryLoad(c.used, c.total), c.load) << c.used << " / " << c.total;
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
  FakeSource fake;
  fake.batteries = Result(std::vector<BatteryReading>{reading(4, 1000, 50000, 50000, 5000, 10),
                                                      reading(2, 30000, 40000, 50000, 0, 12)});
  fake.memory =
      Result(MemoryStatus{(1ull << 34) - 1, 3ull << 30, (1ull << 34) - 1 - (3ull << 30), 37});
  Mensagem m;
  m.Controle = "refresh";
  EXPECT_FALSE(collectSystemData(fake.source(), m).has_value());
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
  EXPECT_EQ(m.RamUsada, bytesToGB((1ull << 34) - 1 - (3ull << 30)));
  EXPECT_EQ(m.RamPorcentagem, 37.0f);
  EXPECT_EQ(m.UsoCPU, 0.0f);
  EXPECT_EQ(m.Flag, 0);
  EXPECT_EQ(m.Erro, "");
  EXPECT_EQ(m.Controle, "refresh");
}

TEST(Collection, BatteryPresenceAcrossPasses) {
  FakeSource fake;
  Mensagem m;
  ASSERT_FALSE(collectSystemData(fake.source(), m));
  EXPECT_EQ(m.TemBateria, 0);
  EXPECT_EQ(m.Estado, "N/A");
  EXPECT_EQ(m.Tempo, "N/A");
  EXPECT_EQ(m.CapacidadeAtual, 0.0f);

  // A battery after none: its figures are written, the presence flag stays 0.
  fake.batteries = Result(std::vector<BatteryReading>{reading(4, 10000, 50000, 60000, 10000, 10)});
  ASSERT_FALSE(collectSystemData(fake.source(), m));
  EXPECT_EQ(m.TemBateria, 0);
  EXPECT_EQ(m.Estado, "Discharging");
  EXPECT_EQ(m.CapacidadeAtual, 1000.0f);

  // No battery after one: the last reading's figures stay.
  Mensagem later;
  fake.batteries = Result(std::vector<BatteryReading>{reading(4, 10000, 50000, 60000, 10000, 10)});
  ASSERT_FALSE(collectSystemData(fake.source(), later));
  EXPECT_EQ(later.TemBateria, 1);
  fake.batteries = Result(std::vector<BatteryReading>{});
  ASSERT_FALSE(collectSystemData(fake.source(), later));
  EXPECT_EQ(later.TemBateria, 0);
  EXPECT_EQ(later.Estado, "Discharging");
  EXPECT_EQ(later.Tempo, "1 h 0 min");
  EXPECT_EQ(later.CapacidadeAtual, 1000.0f);
}

TEST(Collection, EmptyDescriptionKeepsTheEarlierOne) {
  FakeSource fake;
  Mensagem m;
  ASSERT_FALSE(collectSystemData(fake.source(), m));
  fake.description = Result(std::vector<CPUInfo>{});
  ASSERT_FALSE(collectSystemData(fake.source(), m));
  EXPECT_EQ(m.ModeloCPU, "First package");
  EXPECT_EQ(m.FrequenciaCPU, 2.4f);
}

TEST(Collection, AFailingStepStopsThePass) {
  const std::string threadsText = "Erro ao obter número de threads da CPU: ";
  const Failure boom{"boom"};
  const struct {
    int status;
    std::string text;
    std::function<void(FakeSource&)> breakStep;
  } cases[] = {
      {1, "Erro ao obter informações da bateria: boom", [&](FakeSource& f) { f.batteries = boom; }},
      {2, threadsText + "boom", [&](FakeSource& f) { f.threads = boom; }},
      {3, threadsText + "boom", [&](FakeSource& f) { f.cores = boom; }},
      {4, threadsText + "boom", [&](FakeSource& f) { f.description = boom; }},
      {5, "Erro ao obter informações da memória: boom", [&](FakeSource& f) { f.memory = boom; }},
  };
  const std::vector<std::string> order{"batteries", "logical", "physical", "description", "memory"};
  for (const auto& c : cases) {
    FakeSource fake;
    c.breakStep(fake);
    Mensagem m;
    const auto failure = collectSystemData(fake.source(), m);
    ASSERT_TRUE(failure.has_value()) << c.status;
    EXPECT_EQ(failure->status, c.status);
    EXPECT_EQ(failure->text, c.text);
    EXPECT_EQ(m.Flag, c.status);
    EXPECT_EQ(m.Erro, c.text);
    // The later steps did not run.
    EXPECT_EQ(fake.calls, std::vector<std::string>(order.begin(), order.begin() + c.status));
  }
}
