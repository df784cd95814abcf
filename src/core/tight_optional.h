// An optional value laid out byte by byte (alignment 1), so that a record holding it next to
// small fields loses no room to padding: std::optional<uint64_t> takes 16 bytes, this takes 9.
// It reads like std::optional; its value is handed out by copy, never by reference.
#pragma once

#include <compare>
#include <cstring>
#include <optional>
#include <type_traits>

namespace kv {

template <class T> class TightOptional {
  static_assert(std::is_trivially_copyable_v<T>, "a tight optional holds plain values only");

 public:
  using value_type = T;

  constexpr TightOptional() = default;
  constexpr TightOptional(std::nullopt_t) {}
  TightOptional(const T& v) { set(v); }
  TightOptional(const std::optional<T>& v) {
    if (v) set(*v);
  }

  TightOptional& operator=(std::nullopt_t) {
    reset();
    return *this;
  }
  TightOptional& operator=(const T& v) {
    set(v);
    return *this;
  }
  TightOptional& operator=(const std::optional<T>& v) {
    if (v) set(*v);
    else reset();
    return *this;
  }

  bool has_value() const { return has_; }
  explicit operator bool() const { return has_; }
  T operator*() const { return get(); }
  T value() const {
    if (!has_) throw std::bad_optional_access();
    return get();
  }
  T value_or(const T& other) const { return has_ ? get() : other; }
  void reset() { has_ = false; }
  T emplace(const T& v = T{}) {
    set(v);
    return v;
  }
  operator std::optional<T>() const { return has_ ? std::optional<T>(get()) : std::nullopt; }

  friend bool operator==(const TightOptional& a, const TightOptional& b) {
    return a.has_ == b.has_ && (!a.has_ || a.get() == b.get());
  }
  friend bool operator==(const TightOptional& a, std::nullopt_t) { return !a.has_; }
  friend bool operator==(const TightOptional& a, const T& b) { return a.has_ && a.get() == b; }
  friend bool operator==(const TightOptional& a, const std::optional<T>& b) {
    return a == TightOptional(b);
  }

 private:
  T get() const {
    T v;
    std::memcpy(&v, bytes_, sizeof(T));
    return v;
  }
  void set(const T& v) {
    std::memcpy(bytes_, &v, sizeof(T));
    has_ = true;
  }

  unsigned char bytes_[sizeof(T)] = {};
  bool has_ = false;
};

}  // namespace kv
