/*
 * Carries the outcome of a call as one object that is either a success or an error, never both.
 * Constructors choose the side by position, and callers ask ok() before they read value() or
 * error(). The void form has no value to hold, so it keeps an optional error and a flag.
 */
#pragma once
// Result<T>: a value or an error, the return type of every fallible routine. libstdc++ 12 has no
// std::expected, so this is the small part of it that the launcher uses.

#include <cassert>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/app_error.h"

namespace velkarune {

// Marks a value as an error and lets it convert: Failure{"x"} holds a const char* and still builds
// a Result<int, std::string>.
template <class E>
struct Failure {
  E error;
};
template <class E>
Failure(E) -> Failure<E>;

// T and E must be different types, or the first two constructors would have the same signature.
template <class T, class E = AppError>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(implicit)
  Result(E error) : data_(std::in_place_index<1>, std::move(error)) {}  // NOLINT(implicit)
  template <class G>
  Result(Failure<G> failure) : data_(std::in_place_index<1>, std::move(failure.error)) {}  // NOLINT

  bool ok() const { return data_.index() == 0; }
  // Tests for success, not for the value: a Result<bool> holding false is still true here.
  explicit operator bool() const { return ok(); }

  // Requires ok(). With asserts compiled out, std::get throws std::bad_variant_access instead.
  T& value() & {
    assert(ok());
    return std::get<0>(data_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(data_);
  }
  // Lets the value be moved out; the Result then still reports ok().
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(data_));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & {
    assert(!ok());
    return std::get<1>(data_);
  }
  const E& error() const& {
    assert(!ok());
    return std::get<1>(data_);
  }
  E&& error() && {
    assert(!ok());
    return std::get<1>(std::move(data_));
  }

 private:
  std::variant<T, E> data_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Result() = default;
  Result(E error) : error_(std::move(error)), ok_(false) {}  // NOLINT(implicit)
  template <class G>
  Result(Failure<G> failure) : error_(std::move(failure.error)), ok_(false) {}  // NOLINT

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  void value() const { assert(ok_); }

  E& error() & {
    assert(!ok_);
    return *error_;
  }
  const E& error() const& {
    assert(!ok_);
    return *error_;
  }
  E&& error() && {
    assert(!ok_);
    return std::move(*error_);
  }

 private:
  // Set exactly when ok_ is false; a default-constructed Result, as in return {}, is a success.
  std::optional<E> error_;
  bool ok_ = true;
};

}  // namespace velkarune
