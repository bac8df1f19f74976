#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "battery.hpp"
#include "battery_expect.hpp"
#include "mensagem.hpp"

namespace {

// As doubles: the C headers' NAN and INFINITY are float, which clang's -Wdouble-promotion rejects
// where a double is wanted.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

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
    const BatteryReading bat = varied(kAnHourLeft, [&c](Battery& b) {
      b.state = c.state;
      b.discharging = c.discharging;
    });
    applyBatteryReading(bat, m);
    EXPECT_EQ(m.Estado, c.estado) << static_cast<int>(c.state) << " " << c.discharging;
    EXPECT_EQ(m.Tempo, c.tempo) << static_cast<int>(c.state) << " " << c.discharging;
  }
}

TEST(BatteryFigures, FieldsOfOneReading) {
  Mensagem m;
  applyBatteryReading(reading(kAnHourLeft), m);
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
  applyBatteryReading(reading({.state = BatteryState::Discharging,
                               .remaining = 1000,
                               .full = 50000,
                               .design = 50000,
                               .rate = 5000,
                               .volts = 11100 / 1000.0}),
                      discharging);
  EXPECT_EQ(discharging.Tempo, "0 h 11 min");

  // More left than the full charge: a negative time to full, truncated toward zero.
  Mensagem overfull;
  applyBatteryReading(reading({.state = BatteryState::Charging,
                               .remaining = 65000,
                               .full = 50000,
                               .design = 50000,
                               .rate = 10000,
                               .volts = 12}),
                      overfull);
  EXPECT_EQ(overfull.Tempo, "-1 h -30 min");
  EXPECT_EQ(overfull.Porcentagem, 130.0f);

  // A new battery above its design capacity is not capped.
  Mensagem fresh;
  applyBatteryReading(reading({.state = BatteryState::Full,
                               .remaining = 52000,
                               .full = 52000,
                               .design = 50000,
                               .rate = 1000,
                               .volts = 12}),
                      fresh);
  EXPECT_EQ(fresh.VidaUtil, 104.0f);
}

TEST(BatteryFigures, NonFiniteQuotientsLeaveNoTime) {
  const Battery known{.state = BatteryState::Discharging,
                      .remaining = 50000,
                      .full = 50000,
                      .design = 50000,
                      .rate = 1000,
                      .volts = 12};
  const BatteryReading cases[] = {
      // Charged on mains, zero rate.
      varied(known,
             [](Battery& b) {
               b.state = BatteryState::Full;
               b.rate = 0;
             }),
      // Discharging, zero rate.
      varied(known, [](Battery& b) { b.rate = 0; }),
      // Zero voltage.
      varied(known, [](Battery& b) { b.volts = 0; }),
      // Zero voltage, charging.
      varied(known,
             [](Battery& b) {
               b.state = BatteryState::Charging;
               b.remaining = 40000;
               b.volts = 0;
             }),
      // Unknown charge.
      varied(known, [](Battery& b) { b.remaining = kNaN; }),
      // Unknown voltage.
      varied(known, [](Battery& b) { b.volts = kNaN; }),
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
       reading(kAnHourLeft),
       {20, 1000, 5000, 6000, 10, 1000, health},
       "1 h 0 min"},
      {"unknown rate, so 0",
       varied(kAnHourLeft, [](Battery& b) { b.rate = 0; }),
       {20, 1000, 5000, 6000, 10, 0, health},
       "N/A"},
      {"zero full charge",
       varied(kAnHourLeft, [](Battery& b) { b.full = 0; }),
       {kKept, 1000, 0, 6000, 10, 1000, 0},
       "1 h 0 min"},
      {"zero full charge, empty",
       varied(kAnHourLeft,
              [](Battery& b) {
                b.remaining = 0;
                b.full = 0;
              }),
       {kKept, 0, 0, 6000, 10, 1000, 0},
       "0 h 0 min"},
      {"zero voltage",
       varied(kAnHourLeft, [](Battery& b) { b.volts = 0; }),
       {20, kKept, kKept, kKept, 0, kKept, kKept},
       "N/A"},
      {"zero design",
       varied(kAnHourLeft, [](Battery& b) { b.design = 0; }),
       {20, 1000, 5000, 0, 10, 1000, kKept},
       "1 h 0 min"},
      {"unknown charge",
       varied(kAnHourLeft, [](Battery& b) { b.remaining = kNaN; }),
       {kKept, kKept, 5000, 6000, 10, 1000, health},
       "N/A"},
      {"unknown full charge",
       varied(kAnHourLeft,
              [](Battery& b) {
                b.state = BatteryState::Charging;
                b.full = kNaN;
              }),
       {kKept, 1000, kKept, 6000, 10, 1000, kKept},
       "N/A"},
      {"unknown design",
       varied(kAnHourLeft, [](Battery& b) { b.design = kNaN; }),
       {20, 1000, 5000, kKept, 10, 1000, kKept},
       "1 h 0 min"},
      {"unknown voltage",
       varied(kAnHourLeft, [](Battery& b) { b.volts = kNaN; }),
       {20, kKept, kKept, kKept, kKept, kKept, kKept},
       "N/A"},
      // Finite in double precision, infinite in single: not written either.
      {"beyond single precision",
       varied(kAnHourLeft, [](Battery& b) { b.volts = 1e-40; }),
       {20, kKept, kKept, kKept, static_cast<float>(1e-40), kKept,
        static_cast<float>((50000 / 1e-40) / (60000 / 1e-40) * 100)},
       "1 h 0 min"},
      {"relative units",
       reading({.state = BatteryState::Discharging,
                .remaining = 64,
                .full = 100,
                .design = 100,
                .rate = 25,
                .volts = 7.6,
                .relative = true}),
       {64, kKept, kKept, kKept, 7.6f, kKept, 100},
       "2 h 33 min"},
      // A gauge that counts charge (a Mac's) gives its mAh figures, percentage and time without a
      // voltage; only the voltage itself is unknown.
      {"charge units, unknown voltage",
       reading({.state = BatteryState::Discharging,
                .remaining = 1000,
                .full = 5000,
                .design = 6000,
                .rate = 1000,
                .charge = true}),
       {20, 1000, 5000, 6000, kKept, 1000, health},
       "1 h 0 min"},
      {"charge units at a voltage",
       reading({.state = BatteryState::Charging,
                .remaining = 1000,
                .full = 5000,
                .design = 6000,
                .rate = 2000,
                .volts = 12.5,
                .charge = true}),
       {20, 1000, 5000, 6000, 12.5f, 2000, health},
       "2 h 0 min"},
      // The system's own percentage is the one shown, not the capacities' ratio.
      {"the system's percentage",
       varied(kAnHourLeft, [](Battery& b) { b.percent = 23; }),
       {23, 1000, 5000, 6000, 10, 1000, health},
       "1 h 0 min"},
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
