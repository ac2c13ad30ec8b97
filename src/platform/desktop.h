// The desktop around the program: default handlers, the file manager, the
// window-button layout the user chose.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tavik::desktop {

// Opens a URI with the user's default handler (no shell involved).
// Answers the error text on failure.
std::optional<std::string> open_uri(const std::string& uri);

// The environment a program opened that way starts with ("NAME=value"):
// ours without the variables the program set for itself.
std::vector<std::string> launch_environment();

// Shows the file selected in the file manager, or opens its folder when no
// file manager offers that.
std::optional<std::string> reveal(const std::string& absolute_path);

// GTK's decoration layout ("icon:minimize,maximize,close").
std::string button_layout();

std::string file_uri(const std::string& absolute_path);

// Whether the desktop asks for a dark look, as the web view reads it for the
// page's prefers-color-scheme: GTK's dark preference, or a dark theme name.
bool prefers_dark();

}  // namespace tavik::desktop
