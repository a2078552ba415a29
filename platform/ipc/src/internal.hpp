#pragma once
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace platform::ipc {

// Decodes "%XX" escapes; any "%" not followed by two hex digits is an error.
Result<std::string> percent_decode(std::string_view text);

}  // namespace platform::ipc
