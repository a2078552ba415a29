#pragma once
// An environment variable taken away for a test and put back as the test found it.
#include <stdlib.h>

#include <optional>
#include <string>

namespace platform::testing {

class SavedVariable {
 public:
  // Unsets `name` until this object ends.
  explicit SavedVariable(std::string name) : name_(std::move(name)) {
    if (const char* was = ::getenv(name_.c_str())) saved_ = was;
    ::unsetenv(name_.c_str());
  }
  SavedVariable(const SavedVariable&) = delete;
  SavedVariable& operator=(const SavedVariable&) = delete;
  ~SavedVariable() {
    if (saved_) ::setenv(name_.c_str(), saved_->c_str(), 1);
    else ::unsetenv(name_.c_str());
  }

  // The variable's value now, or nothing when it is not set.
  std::optional<std::string> value() const {
    const char* now = ::getenv(name_.c_str());
    return now ? std::optional<std::string>(now) : std::nullopt;
  }

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

}  // namespace platform::testing
