#pragma once

#include <optional>
#include <string>
#include <utility>

// A source operation's answer: its value, or the text of what went wrong. Callers test ok() at
// once.
template <typename T>
struct Result {
  T value{};
  std::optional<std::string> error;

  bool ok() const { return !error.has_value(); }

  static Result success(T v) { return Result{std::move(v), std::nullopt}; }
  static Result failure(std::string text) { return Result{T{}, std::move(text)}; }
};
