// Trimming by Unicode White_Space, shared by the signal parser, the agent
// socket and the hook installers.
#pragma once

#include <string_view>

namespace tavik {

std::string_view trim_unicode_space(std::string_view text);

}  // namespace tavik
