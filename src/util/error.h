#pragma once

#include <any>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <boost/system/result.hpp>

namespace zelk {

// What kind of failure an Error is, for the callers that act on it: they
// decide by the kind, never by the words of the message. Set where the
// failure is first known (the store, the HTTP client, the system call) and
// carried by every context added on the way up.
enum class ErrorKind : std::uint8_t {
  kOther,       // nothing a caller tells apart
  kNotFound,    // what was asked for is not there (a row, a file)
  kTimedOut,    // a peer gave no whole answer within its time
  kRefused,     // a peer or a rule refused what was asked (why: its detail)
  kIo,          // an exchange with a peer or a file broke off
  kBadInput,    // what came in is not what it must be (malformed, over its bound)
  kDiskFull,    // no room left on the disk (or in the store's size limit)
  kStoreBusy,   // the store was held by another connection past its wait
  kStoreFault,  // any other failure of the store itself (I/O, a damaged file, ...)
};

// The failures of the store itself, whatever their kind: what its callers
// cannot put right and must not show to players.
inline bool is_store_fault(ErrorKind kind) {
  return kind == ErrorKind::kDiskFull || kind == ErrorKind::kStoreBusy || kind == ErrorKind::kStoreFault;
}

// A failure as a value: a message and, optionally, the failure that caused it.
// Each layer that passes a failure on adds its own context in front
// ("读取设置失败" caused by "database is locked").
class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(std::string message, ErrorKind kind) : message_(std::move(message)), kind_(kind) {}
  // Of the cause's kind: a context says where, not what went wrong.
  Error(std::string message, Error cause)
      : message_(std::move(message)), kind_(cause.kind_), cause_(std::make_shared<const Error>(std::move(cause))) {}

  // The message alone, without the causes.
  const std::string& to_string() const { return message_; }
  ErrorKind kind() const { return kind_; }
  // The message followed by each cause after ": ".
  std::string full() const;
  // The next failure down the chain, or null.
  const Error* cause() const { return cause_.get(); }

  // This failure as the cause of a new one with the given context.
  Error context(std::string message) const& { return Error(std::move(message), *this); }
  Error context(std::string message) && { return Error(std::move(message), std::move(*this)); }
  // The same failure, of `kind`.
  Error with_kind(ErrorKind kind) && {
    kind_ = kind;
    return std::move(*this);
  }

  // The same failure with `value` attached: what a caller must tell apart
  // beyond the kind (why a refusal was given, how far an exchange had come),
  // as a value of the producer's own type, never as words. A later context
  // keeps it down the chain, where detail() finds it.
  template <class T>
  Error with_detail(T value) && {
    detail_ = std::move(value);
    return std::move(*this);
  }
  // The detail of type T nearest the top of the chain, or null. Valid as
  // long as this failure.
  template <class T>
  const T* detail() const {
    for (const Error* e = this; e != nullptr; e = e->cause()) {
      if (const T* found = std::any_cast<T>(&e->detail_)) return found;
    }
    return nullptr;
  }
  // Whether that detail is there and equals `value`.
  template <class T>
  bool detail_is(const T& value) const {
    const T* found = detail<T>();
    return found != nullptr && *found == value;
  }

  // By their texts alone: the kind is what callers act on, the texts what
  // they show (and what tests expect to read).
  friend bool operator==(const Error& a, const Error& b) { return a.full() == b.full(); }
  friend bool operator==(const Error& a, std::string_view full_text) { return a.full() == full_text; }

 private:
  std::string message_;
  ErrorKind kind_ = ErrorKind::kOther;
  std::any detail_;                     // empty when the producer attached none
  std::shared_ptr<const Error> cause_;  // immutable once built, so sharing is safe
};

// What `Result<T>::value()` throws when it holds an error; only tests and
// program edges should ever let it escape.
class ErrorException : public std::exception {
 public:
  explicit ErrorException(Error error) : error_(std::move(error)), text_(error_.full()) {}
  const char* what() const noexcept override { return text_.c_str(); }
  const Error& error() const { return error_; }

 private:
  Error error_;
  std::string text_;
};

[[noreturn]] void throw_exception_from_error(const Error& e, const boost::source_location& loc);

template <class T>
using Result = boost::system::result<T, Error>;

// A Result<std::string> cannot take a bare string implicitly, since an Error
// can be made of one too; this says which of the two it is.
inline Result<std::string> ok_text(std::string text) {
  return Result<std::string>(boost::system::in_place_value, std::move(text));
}

// What escaped a task or a library call, as a log line names it: the
// exception's what() for a std::exception, "unknown exception" for anything
// else. The first form is for a catch block and names the exception being
// handled.
std::string current_exception_text();
std::string exception_text(std::exception_ptr escaped);

}  // namespace zelk
