#pragma once
// Results of platform operations that can fail: a value or an error with a text meant for the
// fatal start-up message ("error while running MCPTT Corvane: <text>").
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace corvane::platform {

struct Error {
  std::string message;
};

// Empty on success.
using Outcome = std::optional<Error>;

template <class T> class Result {
public:
  Result(T value) : state_(std::move(value)) {}
  Result(Error error) : state_(std::move(error)) {}

  bool ok() const { return std::holds_alternative<T>(state_); }
  T& value() { return std::get<T>(state_); }
  const Error& error() const { return std::get<Error>(state_); }

private:
  std::variant<T, Error> state_;
};

} // namespace corvane::platform
