// Errors as Go has them: a message, optional wrapped causes (%w), typed errors
// found anywhere in the chain, joined errors and sentinels compared by identity.
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace vost::go {

class Error : public std::exception {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(std::string message, std::vector<std::shared_ptr<const Error>> causes)
      : message_(std::move(message)), causes_(std::move(causes)) {}

  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const noexcept { return message_; }
  // The errors this one wraps (Go's Unwrap), in order.
  const std::vector<std::shared_ptr<const Error>>& causes() const noexcept { return causes_; }
  // A copy with the dynamic type kept, so a wrapped typed error stays reachable.
  virtual std::shared_ptr<const Error> clone() const { return std::make_shared<Error>(*this); }

  // The identity of a sentinel error (nullptr for ordinary errors).
  const void* tag() const noexcept { return tag_; }

 protected:
  std::string message_;
  std::vector<std::shared_ptr<const Error>> causes_;
  const void* tag_ = nullptr;
  friend class Sentinel;
};

// Typed errors derive through this to get a clone() that keeps their type:
//   struct APIError : go::ErrorBase<APIError> { ... };
template <class Derived, class Base = Error>
class ErrorBase : public Base {
 public:
  using Base::Base;
  std::shared_ptr<const Error> clone() const override {
    return std::make_shared<Derived>(static_cast<const Derived&>(*this));
  }
};

// A fixed error recognised by identity: `throw ErrNoWatches.error();` and
// `go::is(err, ErrNoWatches)`.
class Sentinel {
 public:
  explicit Sentinel(std::string message) { err_.message_ = std::move(message); err_.tag_ = this; }
  Sentinel(const Sentinel&) = delete;
  Sentinel& operator=(const Sentinel&) = delete;
  const Error& error() const noexcept { return err_; }
  const char* what() const noexcept { return err_.what(); }

 private:
  Error err_;
};

// Wraps any exception as an Error (an Error keeps its dynamic type).
std::shared_ptr<const Error> toError(const std::exception& e);

// True when the sentinel is err or anywhere in its chain.
bool is(const std::exception& err, const Sentinel& target);

namespace detail {
template <class T>
const T* asImpl(const Error& e) {
  if (auto p = dynamic_cast<const T*>(&e)) return p;
  for (const auto& c : e.causes())
    if (auto p = asImpl<T>(*c)) return p;
  return nullptr;
}
}  // namespace detail

// Finds an error of type T in err's chain (err itself first), or nullptr.
template <class T>
const T* as(const std::exception& err) {
  if (auto p = dynamic_cast<const T*>(&err)) return p;
  if (auto e = dynamic_cast<const Error*>(&err)) return detail::asImpl<T>(*e);
  return nullptr;
}

// errors.Join: the messages one per line; every error stays reachable.
Error join(const std::vector<std::shared_ptr<const Error>>& errs);

// The message of the innermost error of a single-cause chain is not needed by
// callers; what() is always the full text.

}  // namespace vost::go
