/*
 * Creates a uniquely named temporary folder and removes it with its contents on destruction.
 * `ScopedEnv` saves a variable's old value before changing it and restores or unsets it
 * afterwards.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <stdexcept>

namespace zelk::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zelk-test-XXXXXX").string();
  // `mkdtemp` replaces the XXXXXX in place, which is why it gets the string's writable buffer.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);  // best effort: a leftover temp folder harms nothing
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
  // If the variable was unset, `old_` stays empty and the destructor unsets the variable again.
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  if (value) {
    setenv(name_.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

std::filesystem::path test_source_dir() {
  const char* tests = std::getenv("ZELK_TEST_SOURCE_DIR");
  // Throws rather than guessing a folder.
  if (tests == nullptr) throw std::runtime_error("ZELK_TEST_SOURCE_DIR is not set (run the tests through ctest)");
  return tests;
}

}  // namespace zelk::testing
