// How an operating-system error reads wherever it reaches the user: the
// system's message, then " (os error N)".
#pragma once

#include <cstring>
#include <string>

namespace tavik {

inline std::string os_error_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

}  // namespace tavik
