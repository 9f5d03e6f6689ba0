#pragma once

// Result<T, E>: a value or an error, returned instead of throwing across module boundaries.
//
//   Result<Config, ConfigError> load();
//   auto config = TRY(load());           // returns the error from the enclosing function
//   if (!r) log(r.error());              // or inspect it by hand
//
// Each boundary has its own error type E; the enclosing function of TRY must return a Result whose
// error type can be built from E. T and E must differ: in a Result<std::string, std::string> a
// `return text;` that forgot its fail() would turn an error text into a success.

#include <cassert>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace corvella {

template <typename E>
struct Failure {
  E error;
};

// Wraps an error so that it converts into any Result<T, E>.
template <typename E>
[[nodiscard]] Failure<std::decay_t<E>> fail(E&& error) {
  return {std::forward<E>(error)};
}

template <typename T, typename E>
class [[nodiscard]] Result {
  static_assert(!std::is_same_v<std::remove_cv_t<T>, std::remove_cv_t<E>>,
                "Result<T, E> with a value of the error's own type: a forgotten fail() would turn the error into "
                "a success. Give the error a type of its own (a small struct or enum naming the failure).");

 public:
  using ValueType = T;
  using ErrorType = E;

  Result(T value) : storage_(std::in_place_index<0>, std::move(value)) {}
  template <typename U>
  requires std::is_constructible_v<T, U&&> &&
      (!std::is_same_v<std::decay_t<U>, Result>)&&(!std::is_constructible_v<E, U&&>)Result(U&& value)
      : storage_(std::in_place_index<0>, std::forward<U>(value)) {}
  template <typename F>
  requires std::is_constructible_v<E, F&&> Result(Failure<F> failure)
      : storage_(std::in_place_index<1>, std::move(failure.error)) {}

  bool has_value() const { return storage_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & {
    assert(has_value());
    return std::get<0>(storage_);
  }
  const T& value() const& {
    assert(has_value());
    return std::get<0>(storage_);
  }
  T&& value() && {
    assert(has_value());
    return std::get<0>(std::move(storage_));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }

  E& error() & {
    assert(!has_value());
    return std::get<1>(storage_);
  }
  const E& error() const& {
    assert(!has_value());
    return std::get<1>(storage_);
  }
  E&& error() && {
    assert(!has_value());
    return std::get<1>(std::move(storage_));
  }

  template <typename U>
  T value_or(U&& fallback) const& {
    return has_value() ? value() : static_cast<T>(std::forward<U>(fallback));
  }

  // Used by TRY.
  T release_value() { return std::move(*this).value(); }
  E release_error() { return std::move(*this).error(); }

 private:
  std::variant<T, E> storage_;
};

template <typename E>
class [[nodiscard]] Result<void, E> {
 public:
  using ValueType = void;
  using ErrorType = E;

  Result() = default;
  template <typename F>
  requires std::is_constructible_v<E, F&&> Result(Failure<F> failure) : error_(std::move(failure.error)) {}

  bool has_value() const { return !error_.has_value(); }
  explicit operator bool() const { return has_value(); }

  const E& error() const& {
    assert(error_.has_value());
    return *error_;
  }
  E&& error() && {
    assert(error_.has_value());
    return std::move(*error_);
  }

  void release_value() {}
  E release_error() { return std::move(*error_); }

 private:
  std::optional<E> error_;
};

} // namespace corvella

// TRY(expr): evaluates a Result; on failure returns its error from the enclosing function, otherwise
// yields the value. Uses a GNU statement expression, as g++ and clang support.
#define TRY(expression)                                                                 \
  ({                                                                                    \
    auto _try_result = (expression);                                                    \
    if (!_try_result.has_value()) return ::corvella::fail(_try_result.release_error()); \
    _try_result.release_value();                                                        \
  })
