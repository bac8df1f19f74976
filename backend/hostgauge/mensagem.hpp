#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "result.hpp"

// The members of the status message. The front end reads exactly these, so a new one is a
// protocol change; the encoder's tests, the fuzz target's key table and the npm package's schema
// test (which reads it here) hold to this number.
inline constexpr size_t kMensagemMembers = 22;

// The status message: one record, sent whole as one JSON line per request. Field order is the
// order of the JSON members.
struct Mensagem {
  std::string Controle = "ready";
  int32_t TemBateria = 1;
  int32_t Flag = 0;
  std::string Erro;
  std::string Estado = "N/A";
  float Porcentagem = 0;
  std::string Tempo = "N/A";
  float CapacidadeAtual = 0;
  float CapacidadeTotal = 0;
  float CapacidadeProjeto = 0;
  float Voltagem = 0;
  float Carga = 0;
  float VidaUtil = 0;
  float UsoCPU = 0;
  std::string ModeloCPU = "N/A";
  int32_t CoresCPU = 0;
  int32_t ThreadsCPU = 0;
  float FrequenciaCPU = 0;
  float RamTotal = 0;
  float RamUsada = 0;
  float RamLivre = 0;
  float RamPorcentagem = 0;
};

// A positive finite float's shortest round-trip digits (no leading or trailing zero) and the
// decimal exponent of the first digit: 1.5e-7 is {"15", -7}.
struct ShortestDecimal {
  std::string digits;
  int exponent = 0;
};
ShortestDecimal shortestDecimal(float magnitude);

// The digits laid out as JavaScript prints a number: plain for exponents -6 to 20, otherwise
// "d.ddde±x".
std::string layoutDecimal(const ShortestDecimal& decimal);

// Pure: reads `message`, never changes it, touches no stream.
// The JSON text of a message (no line feed at its end), or the error text when a float field is
// not finite.
Result<std::string> encodeMensagem(const Mensagem& message);

// The status line as it is written: the JSON text and its line feed. A long control text may need
// several times its size as JSON, so running out of memory is a failure with a text, not an abort.
Result<std::string> encodeStatusLine(const Mensagem& message);
