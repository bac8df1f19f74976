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
  Result(Failure f) : error(std::move(f.text)), succeeded_(false) {}
  bool ok() const { return succeeded_; }

  T value{};
  std::string error;

 private:
  bool succeeded_ = true;
};

// The answer of an operation that yields nothing but its success.
template <>
struct Result<void> {
  Result() = default;
  Result(Failure f) : error(std::move(f.text)), succeeded_(false) {}
  bool ok() const { return succeeded_; }

  std::string error;

 private:
  bool succeeded_ = true;
};
