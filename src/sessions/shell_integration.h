// Shell integration: init scripts that make a shell report its folder, its
// commands and their exit status through OSC 7 and OSC 633, written once per
// process into a private temporary folder, and the environment and arguments
// that make the shell run them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavik {

struct ShellIntegration {
  std::vector<std::pair<std::string, std::string>> env;  // added for every shell, in order
  std::string dir;                                       // the folder holding the scripts
  std::optional<std::vector<std::string>> args;          // added to the command line; none for zsh and fish
};

enum class ShellKind { Bash, Zsh, Fish, Pwsh, Other };

// By the program's file name, compared exactly ("bash", "zsh", "fish",
// "pwsh"); everything else runs without integration.
ShellKind shell_kind(std::string_view program);

// Writes the scripts for that shell; none for Other, or when the folder or a
// file cannot be written.
std::optional<ShellIntegration> shell_integration(ShellKind kind);

std::optional<ShellIntegration> bash_integration();
std::optional<ShellIntegration> zsh_integration();
std::optional<ShellIntegration> fish_integration();
std::optional<ShellIntegration> pwsh_integration();

// A private folder (mode 0700, removed at exit) named from the prefix and the
// process id; none when it cannot be made.
std::optional<std::string> integration_temp_dir(std::string_view prefix);

}  // namespace tavik
