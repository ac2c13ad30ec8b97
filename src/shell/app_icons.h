// The program's icons, compiled in as a resource bundle: registered once
// before the first window, then found by the icon theme under kAppIconName.
#pragma once

namespace tavik {

inline constexpr const char* kAppIconName = "tavik";
inline constexpr const char* kAppIconResourcePath = "/dev/tavik/icons";

void register_app_icons();

}  // namespace tavik
