// Go's fmt verbs for messages pasted from Go programs:
//   go::sprintf("node %q: %d disks", name, n)
//   throw go::errorf("%s spec: %w", kind, cause);
// Verbs: %s %v %d %q %t %x %X %f %e %g %w %% with flags (- + # 0 space), width
// and precision (runes are counted for padding, as Go does).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "internal/gocompat/errors.h"

namespace vost::go {

// strconv.Quote: double-quoted, Go escapes, printable Unicode kept,
// invalid UTF-8 bytes as \xNN.
std::string quote(std::string_view s);
// strconv.QuoteToASCII is not needed; strconv.QuoteRune is:
std::string quoteRune(char32_t r);

// One argument of sprintf. Built implicitly from the usual types; any type with
// a `std::string String() const` member prints through it (like Go's Stringer).
class Arg {
 public:
  enum class Kind { Str, Int, Uint, Float, Bool, Err, StrList, IntList, Stringer, Nil };

  Arg(std::string_view s) : kind_(Kind::Str), str_(s) {}
  Arg(const std::string& s) : kind_(Kind::Str), str_(s) {}
  Arg(const char* s) : kind_(Kind::Str), str_(s ? s : "") {}
  Arg(bool b) : kind_(Kind::Bool), i_(b) {}
  Arg(char c) : kind_(Kind::Int), i_(static_cast<unsigned char>(c)) {}
  template <class T, std::enable_if_t<std::is_integral_v<T> && std::is_signed_v<T> && !std::is_same_v<T, char> &&
                                          !std::is_same_v<T, bool>,
                                      int> = 0>
  Arg(T v) : kind_(Kind::Int), i_(v) {}
  template <class T, std::enable_if_t<std::is_integral_v<T> && std::is_unsigned_v<T> && !std::is_same_v<T, bool>,
                                      int> = 0>
  Arg(T v) : kind_(Kind::Uint), u_(v) {}
  Arg(double d) : kind_(Kind::Float), f_(d) {}
  Arg(float d) : kind_(Kind::Float), f_(d) {}
  Arg(const std::exception& e) : kind_(Kind::Err), err_(toError(e)) {}
  Arg(const Error& e) : kind_(Kind::Err), err_(e.clone()) {}
  Arg(const std::shared_ptr<const Error>& e) : kind_(e ? Kind::Err : Kind::Nil), err_(e) {}
  Arg(const std::vector<std::string>& v) : kind_(Kind::StrList), strs_(v) {}
  Arg(const std::vector<int64_t>& v) : kind_(Kind::IntList), ints_(v) {}
  Arg(const std::vector<int>& v) : kind_(Kind::IntList), ints_(v.begin(), v.end()) {}
  Arg(std::nullptr_t) : kind_(Kind::Nil) {}
  template <class T, std::enable_if_t<std::is_same_v<decltype(std::declval<const T&>().String()), std::string> &&
                                          !std::is_base_of_v<std::exception, T>,
                                      int> = 0>
  Arg(const T& v) : kind_(Kind::Stringer), str_(v.String()) {
    if constexpr (requires { v.Nanoseconds(); }) {
      // Durations also print with %d as their count of nanoseconds.
      i_ = v.Nanoseconds();
      hasInt_ = true;
    }
  }
  template <class T>
  Arg(const std::optional<T>& v) : Arg(v ? Arg(*v) : Arg(nullptr)) {}

  Kind kind() const { return kind_; }
  const std::string& str() const { return str_; }
  int64_t i() const { return i_; }
  uint64_t u() const { return u_; }
  double f() const { return f_; }
  bool hasInt() const { return hasInt_; }
  const std::shared_ptr<const Error>& err() const { return err_; }
  const std::vector<std::string>& strs() const { return strs_; }
  const std::vector<int64_t>& ints() const { return ints_; }

 private:
  Kind kind_;
  std::string str_;
  int64_t i_ = 0;
  uint64_t u_ = 0;
  double f_ = 0;
  bool hasInt_ = false;
  std::shared_ptr<const Error> err_;
  std::vector<std::string> strs_;
  std::vector<int64_t> ints_;
};

std::string vsprintf(std::string_view format, std::span<const Arg> args);

template <class... A>
std::string sprintf(std::string_view format, const A&... args) {
  if constexpr (sizeof...(A) == 0) {
    return vsprintf(format, {});
  } else {
    const Arg list[] = {Arg(args)...};
    return vsprintf(format, std::span<const Arg>(list, sizeof...(A)));
  }
}

// fmt.Errorf: the message formatted as by sprintf; every %w argument becomes a
// cause that as<T> and is() can reach.
Error verrorf(std::string_view format, std::span<const Arg> args);

template <class... A>
Error errorf(std::string_view format, const A&... args) {
  if constexpr (sizeof...(A) == 0) {
    return verrorf(format, {});
  } else {
    const Arg list[] = {Arg(args)...};
    return verrorf(format, std::span<const Arg>(list, sizeof...(A)));
  }
}

// errors.New
inline Error newError(std::string message) { return Error(std::move(message)); }

// strconv.FormatFloat(f, fmt, prec, 64) for fmt in 'e', 'E', 'f', 'g', 'G';
// prec -1 is the shortest text that reads back as the same number.
std::string formatFloat(double f, char fmt, int prec);

// The number of runes (UTF-8 sequences; each invalid byte counts as one).
size_t runeCount(std::string_view s);

}  // namespace vost::go
