#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "battery.hpp"
#include "collection.hpp"

namespace {

// As doubles: the C headers' NAN and INFINITY are float, which clang's -Wdouble-promotion rejects
// where a double is wanted.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

BatteryReading reading(BatteryState state, double remaining, double full, double design,
                       double rate, double voltage) {
  return BatteryReading{.State = state,
                        .RemainingCapacity = remaining,
                        .FullChargedCapacity = full,
                        .DesignedCapacity = design,
                        .Rate = rate,
                        .Voltage = voltage,
                        .DesignVoltage = voltage};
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
        [this] {
          calls.push_back("logical");
          return threads;
        },
        [this] {
          calls.push_back("physical");
          return cores;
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
  // One hour left at this rate, four to full: "Discharging", or a battery that says it is
  // discharging whatever its state (a critical one is "Empty"), shows the time left.
  const struct {
    BatteryState state;
    bool discharging;
    const char* estado;
    const char* tempo;
  } cases[] = {
      {BatteryState::Discharging, false, "Discharging", "1 h 0 min"},
      {BatteryState::Charging, false, "Charging", "4 h 0 min"},
      {BatteryState::Empty, false, "Empty", "4 h 0 min"},
      {BatteryState::Full, false, "Full", "4 h 0 min"},
      {BatteryState::Undefined, false, "Undefined", "4 h 0 min"},
      {BatteryState::Unknown, false, "Unknown", "4 h 0 min"},
      {BatteryState::Idle, false, "Idle", "4 h 0 min"},
      {static_cast<BatteryState>(6), false, "", "4 h 0 min"},
      {BatteryState::Empty, true, "Empty", "1 h 0 min"},
      {BatteryState::Discharging, true, "Discharging", "1 h 0 min"},
      {BatteryState::Undefined, true, "Undefined", "1 h 0 min"},
  };
  for (const auto& c : cases) {
    Mensagem m;
    BatteryReading bat = reading(c.state, 10000, 50000, 60000, 10000, 10);
    bat.Discharging = c.discharging;
    applyBatteryReading(bat, m);
    EXPECT_EQ(m.Estado, c.estado) << static_cast<int>(c.state) << " " << c.discharging;
    EXPECT_EQ(m.Tempo, c.tempo) << static_cast<int>(c.state) << " " << c.discharging;
  }
}

TEST(BatteryFigures, FieldsOfOneReading) {
  Mensagem m;
  applyBatteryReading(reading(BatteryState::Discharging, 10000, 50000, 60000, 10000, 10), m);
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
  applyBatteryReading(reading(BatteryState::Discharging, 1000, 50000, 50000, 5000, 11100 / 1000.0),
                      discharging);
  EXPECT_EQ(discharging.Tempo, "0 h 11 min");

  // More left than the full charge: a negative time to full, truncated toward zero.
  Mensagem overfull;
  applyBatteryReading(reading(BatteryState::Charging, 65000, 50000, 50000, 10000, 12), overfull);
  EXPECT_EQ(overfull.Tempo, "-1 h -30 min");
  EXPECT_EQ(overfull.Porcentagem, 130.0f);

  // A new battery above its design capacity is not capped.
  Mensagem fresh;
  applyBatteryReading(reading(BatteryState::Full, 52000, 52000, 50000, 1000, 12), fresh);
  EXPECT_EQ(fresh.VidaUtil, 104.0f);
}

TEST(BatteryFigures, NonFiniteQuotientsLeaveNoTime) {
  const BatteryReading cases[] = {
      reading(BatteryState::Full, 50000, 50000, 50000, 0, 12),  // charged on mains, zero rate
      reading(BatteryState::Discharging, 50000, 50000, 50000, 0, 12),      // discharging, zero rate
      reading(BatteryState::Discharging, 50000, 50000, 50000, 1000, 0),    // zero voltage
      reading(BatteryState::Charging, 40000, 50000, 50000, 1000, 0),       // zero voltage, charging
      reading(BatteryState::Discharging, kNaN, 50000, 50000, 1000, 12),    // unknown charge
      reading(BatteryState::Discharging, 50000, 50000, 50000, 1000, kNaN)  // unknown voltage
  };
  for (const auto& bat : cases) {
    Mensagem m;
    applyBatteryReading(bat, m);
    EXPECT_EQ(m.Tempo, "N/A") << bat.RemainingCapacity << " " << bat.Rate << " " << bat.Voltage;
  }
  EXPECT_EQ(timeText(kInfinity), "N/A");
  EXPECT_EQ(timeText(-kInfinity), "N/A");
  EXPECT_EQ(timeText(kNaN), "N/A");
  EXPECT_EQ(timeText(1e300), "N/A");  // finite, but no int64 holds it
  EXPECT_EQ(timeText(-9.2e18), "-9200000000000000000 h 0 min");
}

namespace {

// The seven battery figures, in field order.
struct Figures {
  float porcentagem, atual, total, projeto, voltagem, carga, vidaUtil;
};

Figures figuresOf(const Mensagem& m) {
  return {m.Porcentagem, m.CapacidadeAtual, m.CapacidadeTotal, m.CapacidadeProjeto,
          m.Voltagem,    m.Carga,           m.VidaUtil};
}

// What a field held before the reading; a figure that is not written keeps it.
constexpr float kKept = -7.5f;

BatteryReading relative(BatteryReading bat) {
  bat.RelativeCapacity = true;
  return bat;
}

}  // namespace

// An unknown rate is 0; an unknown input (NaN) or a zero divisor gives figures that are not
// finite, and those are not written; a battery in percent units writes no mAh figures. The
// message always encodes.
TEST(BatteryFigures, FiguresThatCannotBeShownKeepTheirEarlierValues) {
  const float health = static_cast<float>(5000.0 / 6000.0 * 100);
  const struct {
    const char* what;
    BatteryReading bat;
    Figures expected;
    const char* tempo;
  } cases[] = {
      {"every figure known",
       reading(BatteryState::Discharging, 10000, 50000, 60000, 10000, 10),
       {20, 1000, 5000, 6000, 10, 1000, health},
       "1 h 0 min"},
      {"unknown rate, so 0",
       reading(BatteryState::Discharging, 10000, 50000, 60000, 0, 10),
       {20, 1000, 5000, 6000, 10, 0, health},
       "N/A"},
      {"zero full charge",
       reading(BatteryState::Discharging, 10000, 0, 60000, 10000, 10),
       {kKept, 1000, 0, 6000, 10, 1000, 0},
       "1 h 0 min"},
      {"zero full charge, empty",
       reading(BatteryState::Discharging, 0, 0, 60000, 10000, 10),
       {kKept, 0, 0, 6000, 10, 1000, 0},
       "0 h 0 min"},
      {"zero voltage",
       reading(BatteryState::Discharging, 10000, 50000, 60000, 10000, 0),
       {20, kKept, kKept, kKept, 0, kKept, kKept},
       "N/A"},
      {"zero design",
       reading(BatteryState::Discharging, 10000, 50000, 0, 10000, 10),
       {20, 1000, 5000, 0, 10, 1000, kKept},
       "1 h 0 min"},
      {"unknown charge",
       reading(BatteryState::Discharging, kNaN, 50000, 60000, 10000, 10),
       {kKept, kKept, 5000, 6000, 10, 1000, health},
       "N/A"},
      {"unknown full charge",
       reading(BatteryState::Charging, 10000, kNaN, 60000, 10000, 10),
       {kKept, 1000, kKept, 6000, 10, 1000, kKept},
       "N/A"},
      {"unknown design",
       reading(BatteryState::Discharging, 10000, 50000, kNaN, 10000, 10),
       {20, 1000, 5000, kKept, 10, 1000, kKept},
       "1 h 0 min"},
      {"unknown voltage",
       reading(BatteryState::Discharging, 10000, 50000, 60000, 10000, kNaN),
       {20, kKept, kKept, kKept, kKept, kKept, kKept},
       "N/A"},
      // Finite in double precision, infinite in single: not written either.
      {"beyond single precision",
       reading(BatteryState::Discharging, 10000, 50000, 60000, 10000, 1e-40),
       {20, kKept, kKept, kKept, static_cast<float>(1e-40), kKept,
        static_cast<float>((50000 / 1e-40) / (60000 / 1e-40) * 100)},
       "1 h 0 min"},
      {"relative units",
       relative(reading(BatteryState::Discharging, 64, 100, 100, 25, 7.6)),
       {64, kKept, kKept, kKept, 7.6f, kKept, 100},
       "2 h 33 min"},
  };
  for (const auto& c : cases) {
    Mensagem m;
    m.Porcentagem = m.CapacidadeAtual = m.CapacidadeTotal = m.CapacidadeProjeto = kKept;
    m.Voltagem = m.Carga = m.VidaUtil = kKept;
    applyBatteryReading(c.bat, m);
    const Figures got = figuresOf(m);
    SCOPED_TRACE(c.what);
    EXPECT_EQ(got.porcentagem, c.expected.porcentagem);
    EXPECT_EQ(got.atual, c.expected.atual);
    EXPECT_EQ(got.total, c.expected.total);
    EXPECT_EQ(got.projeto, c.expected.projeto);
    EXPECT_EQ(got.voltagem, c.expected.voltagem);
    EXPECT_EQ(got.carga, c.expected.carga);
    EXPECT_EQ(got.vidaUtil, c.expected.vidaUtil);
    EXPECT_EQ(m.Tempo, c.tempo);
    EXPECT_TRUE(encodeMensagem(m).ok());
  }
}

// Two batteries in one pass: a figure the second cannot give keeps the first one's.
TEST(Collection, AFigureTheLastBatteryCannotGiveKeepsTheEarlierBatterys) {
  FakeSource fake;
  fake.batteries = Result(std::vector<BatteryReading>{
      reading(BatteryState::Discharging, 10000, 50000, 60000, 10000, 10),
      reading(BatteryState::Full, 20000, 40000, 0, 0, 12)});
  Mensagem m;
  ASSERT_TRUE(collectSystemData(fake.source(), m).ok());
  EXPECT_EQ(m.Estado, "Full");
  EXPECT_EQ(m.Porcentagem, 50.0f);
  EXPECT_EQ(m.CapacidadeProjeto, 0.0f);
  EXPECT_EQ(m.VidaUtil, static_cast<float>(5000.0 / 6000.0 * 100));  // the first battery's
  EXPECT_EQ(m.Tempo, "N/A");
  EXPECT_TRUE(encodeMensagem(m).ok());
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
  fake.batteries = Result(
      std::vector<BatteryReading>{reading(BatteryState::Discharging, 1000, 50000, 50000, 5000, 10),
                                  reading(BatteryState::Full, 30000, 40000, 50000, 0, 12)});
  fake.memory =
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
  ASSERT_TRUE(collectSystemData(fake.source(), m).ok());
  EXPECT_EQ(m.TemBateria, 0);
  EXPECT_EQ(m.Estado, "N/A");
  EXPECT_EQ(m.Tempo, "N/A");
  EXPECT_EQ(m.CapacidadeAtual, 0.0f);

  // A battery after none: its figures are written, the presence flag stays 0.
  fake.batteries = Result(std::vector<BatteryReading>{
      reading(BatteryState::Discharging, 10000, 50000, 60000, 10000, 10)});
  ASSERT_TRUE(collectSystemData(fake.source(), m).ok());
  EXPECT_EQ(m.TemBateria, 0);
  EXPECT_EQ(m.Estado, "Discharging");
  EXPECT_EQ(m.CapacidadeAtual, 1000.0f);

  // No battery after one: the last reading's figures stay.
  Mensagem later;
  fake.batteries = Result(std::vector<BatteryReading>{
      reading(BatteryState::Discharging, 10000, 50000, 60000, 10000, 10)});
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
  FakeSource fake;
  Mensagem m;
  ASSERT_TRUE(collectSystemData(fake.source(), m).ok());
  fake.description = Result(std::vector<CPUInfo>{});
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
