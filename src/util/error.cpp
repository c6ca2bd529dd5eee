/*
 * Builds the full text of an error chain, and turns errors and escaped exceptions into text.
 */
#include "util/error.h"

namespace zelk {

std::string Error::full() const {
  std::string text = message_;
  // Walks the chain from the top down: "a" caused by "b" caused by "c" gives "a: b: c".
  for (const Error* c = cause(); c != nullptr; c = c->cause()) {
    text += ": ";
    text += c->message_;
  }
  return text;
}

// Found by argument lookup when a Result holding an Error is asked for its value; the source
// location is not used.
void throw_exception_from_error(const Error& e, const boost::source_location&) {
  throw ErrorException(e);
}

std::string current_exception_text() { return exception_text(std::current_exception()); }

std::string exception_text(std::exception_ptr escaped) {
  try {
    // Rethrowing is how the held exception's type is inspected; the handlers below turn it into
    // text.
    std::rethrow_exception(std::move(escaped));
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace zelk
