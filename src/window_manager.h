// Window bookkeeping of the close protocol: a close request passes only when
// the page has allowed it (the one-shot allowance that `window_close` sets).
#pragma once

#include <string>

namespace tavik {

void allow_window_close(const std::string& label);
bool take_window_close_allowance(const std::string& label);

}  // namespace tavik
