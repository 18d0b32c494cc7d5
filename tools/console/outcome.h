#pragma once
// What the console's stores and jobs answer: a value, or why not as one of
// a few kinds with a sentence for the person. The kind alone decides the
// HTTP status (HttpStatus), so every route answers the same failure the
// same way.

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace vornctl::console {

enum class FailureKind {
  kNotFound,     // what the request names is not there
  kConflict,     // it is there, but its state does not allow this now
  kRefused,      // the request itself cannot be done as asked
  kUnavailable,  // not now: the console stops, or is busy; later may work
  kPeerFailed,   // a server was asked and did not do it
};

struct Failure {
  FailureKind kind;
  std::string text;
};

inline Failure NotFound(std::string text) { return {FailureKind::kNotFound, std::move(text)}; }
inline Failure Conflict(std::string text) { return {FailureKind::kConflict, std::move(text)}; }
inline Failure Refused(std::string text) { return {FailureKind::kRefused, std::move(text)}; }
inline Failure Unavailable(std::string text) {
  return {FailureKind::kUnavailable, std::move(text)};
}
inline Failure PeerFailed(std::string text) { return {FailureKind::kPeerFailed, std::move(text)}; }

// The one table from a failure's kind to the status of its answer.
int HttpStatus(FailureKind kind);

// A value of T, or a Failure. Result<> carries no value.
template <typename T = std::monostate>
class [[nodiscard]] Result {
 public:
  Result() requires std::is_same_v<T, std::monostate> : value_(T()) {}
  Result(T value) : value_(std::move(value)) {}              // NOLINT: a value is a result
  Result(Failure failure) : failure_(std::move(failure)) {}  // NOLINT: so is a failure

  bool Ok() const { return !failure_.has_value(); }
  explicit operator bool() const { return Ok(); }
  const T& operator*() const { return *value_; }
  T& operator*() { return *value_; }
  const T* operator->() const { return &*value_; }
  T* operator->() { return &*value_; }
  // Only when !Ok().
  const Failure& Error() const { return *failure_; }
  FailureKind Kind() const { return failure_->kind; }
  // The failure's sentence; empty when Ok().
  std::string Text() const { return failure_ ? failure_->text : std::string(); }

 private:
  std::optional<T> value_;
  std::optional<Failure> failure_;
};

}  // namespace vornctl::console
