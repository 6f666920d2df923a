#pragma once
// Status of an operation that can fail: a value, or an error with a one-line text that says
// what failed. The texts reach people as they stand (the fatal start-up message "error while
// running MCPTT Corvane: <text>", the "update-failed" payload), so they stay short and plain.
//
// There is deliberately no conversion to bool: `if (auto failure = f())` reads as "failed" for
// an optional error and as "succeeded" for a result, so every check says `.ok()`.
#include <string>
#include <utility>
#include <variant>

namespace corvane {

struct Error {
  std::string message;
};

template <class T> class [[nodiscard]] Result {
public:
  Result(T value) : state_(std::move(value)) {}
  Result(Error error) : state_(std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  const Error& error() const { return std::get<1>(state_); }

private:
  std::variant<T, Error> state_;
};

// The value of an operation that has nothing to return but can fail.
struct Done {};
using Outcome = Result<Done>;

inline Error fail(std::string message) {
  return Error{std::move(message)};
}

} // namespace corvane
