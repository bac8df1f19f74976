#pragma once

#include <string>
#include <utility>

// What went wrong, as the text a failure message quotes.
struct Failure {
  std::string text;
};

// An operation's answer, built from its value or from a Failure. Callers test ok() at once; on
// failure `error` holds the text and `value` is left empty.
template <typename T>
struct Result {
  Result(T v) : value(std::move(v)) {}
  Result(Failure f) : error(std::move(f.text)), failed(true) {}
  bool ok() const { return !failed; }

  T value{};
  std::string error;
  bool failed = false;
};

// The answer of an operation that yields nothing but its success.
template <>
struct Result<void> {
  Result() = default;
  Result(Failure f) : error(std::move(f.text)), failed(true) {}
  bool ok() const { return !failed; }

  std::string error;
  bool failed = false;
};
