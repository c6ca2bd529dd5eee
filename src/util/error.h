#pragma once

#include <exception>
#include <memory>
#include <string>
#include <utility>

#include <boost/system/result.hpp>

namespace zelk {

// A failure as a value: a message and, optionally, the failure that caused it.
// Each layer that passes a failure on adds its own context in front
// ("读取设置失败" caused by "database is locked").
class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(std::string message, Error cause)
      : message_(std::move(message)), cause_(std::make_shared<const Error>(std::move(cause))) {}

  // The message alone, without the causes.
  const std::string& to_string() const { return message_; }
  // The message followed by each cause after ": ".
  std::string full() const;
  // The next failure down the chain, or null.
  const Error* cause() const { return cause_.get(); }

  // This failure as the cause of a new one with the given context.
  Error context(std::string message) const& { return Error(std::move(message), *this); }
  Error context(std::string message) && { return Error(std::move(message), std::move(*this)); }

  friend bool operator==(const Error& a, const Error& b) { return a.full() == b.full(); }

 private:
  std::string message_;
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
