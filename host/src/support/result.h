/*
 * Result keeps a variant with the value at index 0 and the error at index 1. A function returns a
 * plain T for success or err(e) for failure, and the converting constructors pick the index.
 * Result<void, E> keeps only an optional error, and an empty optional means success.
 */
#pragma once
// A value or an error, returned across module boundaries instead of throwing.

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace corvinhall {

template <class E>
struct Err {
  E error;
};

template <class E>
Err<std::decay_t<E>> err(E&& e) {
  return Err<std::decay_t<E>>{std::forward<E>(e)};
}

template <class T, class E>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(google-explicit-constructor)
  // Any Err<F> converts when E can be built from F: err(errno) gives Err<int>, which fills
  // Result<std::size_t, int>'s error.
  template <class F>
  Result(Err<F> e) : v_(std::in_place_index<1>, E(std::move(e.error))) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // value() and error() use std::get, so reading the alternative that is not held throws
  // std::bad_variant_access; test ok() first.
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & { return std::get<1>(v_); }
  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  template <class F>
  Result(Err<F> e) : e_(E(std::move(e.error))) {}  // NOLINT

  bool ok() const { return !e_.has_value(); }
  explicit operator bool() const { return ok(); }
  // Calling error() on a successful Result<void> dereferences an empty optional, so it is called
  // only after ok() answers false.
  E& error() & { return *e_; }
  const E& error() const& { return *e_; }
  E&& error() && { return std::move(*e_); }

 private:
  std::optional<E> e_;
};

}  // namespace corvinhall
