#pragma once
// Outcome of an operation that can fail: a value, or a one-line text that says what failed.
// The texts reach the pages as the "update-failed" payload, so they stay short and plain.
#include <string>
#include <utility>
#include <variant>

namespace corvane::update {

struct Error {
  std::string message;
};

template <class T> class [[nodiscard]] Result {
public:
  Result(T value) : state_(std::move(value)) {}
  Result(Error error) : state_(std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  const Error& error() const { return std::get<1>(state_); }

private:
  std::variant<T, Error> state_;
};

struct Done {};
using Status = Result<Done>;

inline Error fail(std::string message) {
  return Error{std::move(message)};
}

} // namespace corvane::update
