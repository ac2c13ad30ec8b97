/*
 * Turns a program path into a shell kind, and that kind into the environment and arguments that
 * make the shell load its scripts. The builders share one order: make the private folder, write
 * the scripts, then fill the result, so a caller gets a complete set or nothing. Bash and pwsh are
 * steered by arguments, zsh and fish by environment variables alone.
 */
#include "sessions/shell_integration.h"

#include "core/user_data.h"
#include "platform/file_io.h"
#include "shell_integration_scripts.h"

#include <unistd.h>

namespace tavik {

namespace {

std::string base_name(std::string_view path) {
  auto slash = path.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// write_file_atomic reports failure as true, hence the negation; make_dirs is tested the same way
// below.
bool write_script(const std::string& path, std::string_view text) { return !write_file_atomic(path, text); }

std::string env_or_empty(const char* name) {
  std::string v;
  if (!env_text(name, &v)) v.clear();
  return v;
}

}  // namespace

// "/usr/bin/zsh" is cut to "zsh" and matches; "-bash" and "bash.exe" do not, and give Other.
ShellKind shell_kind(std::string_view program) {
  std::string name = base_name(program);
  if (name == "bash") return ShellKind::Bash;
  if (name == "zsh") return ShellKind::Zsh;
  if (name == "fish") return ShellKind::Fish;
  if (name == "pwsh") return ShellKind::Pwsh;
  return ShellKind::Other;
}

std::optional<std::string> integration_temp_dir(std::string_view prefix) {
  std::string error;
  return private_temp_dir(std::string(prefix) + std::to_string(::getpid()), &error);
}

std::optional<ShellIntegration> bash_integration() {
  auto dir = integration_temp_dir("tavik-bash-");
  if (!dir) return std::nullopt;
  std::string rc = *dir + "/rc.bash";
  if (!write_script(rc, scripts::kBash)) return std::nullopt;
  ShellIntegration s;
  s.dir = *dir;
  s.env = {{"TAVIK_USER_BASHRC", env_or_empty("HOME") + "/.bashrc"}};
  // Bash reads the --rcfile file in place of ~/.bashrc, and only when interactive, so -i has to
  // stay.
  s.args = std::vector<std::string>{"--rcfile", rc, "-i"};
  return s;
}

std::optional<ShellIntegration> zsh_integration() {
  std::string user_dir;
  // The result points ZDOTDIR at our folder, so the user's own folder is looked up here and passed
  // on as USER_ZDOTDIR.
  if (!env_text("ZDOTDIR", &user_dir) && !env_text("HOME", &user_dir)) user_dir.clear();
  auto dir = integration_temp_dir("tavik-zsh-");
  if (!dir) return std::nullopt;
  if (!write_script(*dir + "/.zshenv", scripts::kZshEnv) || !write_script(*dir + "/.zprofile", scripts::kZshProfile) ||
      !write_script(*dir + "/.zshrc", scripts::kZshRc))
    return std::nullopt;
  ShellIntegration s;
  s.dir = *dir;
  s.env = {{"ZDOTDIR", *dir}, {"__TAVIK_ZDOTDIR", *dir}, {"USER_ZDOTDIR", user_dir}};
  return s;
}

std::optional<ShellIntegration> fish_integration() {
  auto dir = integration_temp_dir("tavik-fish-");
  if (!dir) return std::nullopt;
  std::string conf = *dir + "/fish/vendor_conf.d";
  if (make_dirs(conf) || !write_script(conf + "/tavik.fish", scripts::kFish)) return std::nullopt;
  std::string data_dirs;
  // Setting the variable hides the standard default, so an unset or empty value is replaced by
  // that default before our folder goes in front.
  if (!env_text("XDG_DATA_DIRS", &data_dirs) || data_dirs.empty()) data_dirs = "/usr/local/share:/usr/share";
  ShellIntegration s;
  s.dir = *dir;
  s.env = {{"XDG_DATA_DIRS", *dir + ":" + data_dirs}};
  return s;
}

std::optional<ShellIntegration> pwsh_integration() {
  auto dir = integration_temp_dir("tavik-pwsh-");
  if (!dir) return std::nullopt;
  std::string profile = *dir + "/tavik_profile.ps1";
  if (!write_script(profile, scripts::kPwsh)) return std::nullopt;
  std::string quoted;
  for (char c : profile) {
    quoted += c;
    // Inside a single-quoted PowerShell string a quote is written twice: /tmp/o'x becomes
    // '/tmp/o''x'.
    if (c == '\'') quoted += '\'';
  }
  ShellIntegration s;
  s.dir = *dir;
  s.args = std::vector<std::string>{"-NoLogo", "-NoExit", "-Command", ". '" + quoted + "'"};
  return s;
}

std::optional<ShellIntegration> shell_integration(ShellKind kind) {
  switch (kind) {
    case ShellKind::Bash:
      return bash_integration();
    case ShellKind::Zsh:
      return zsh_integration();
    case ShellKind::Fish:
      return fish_integration();
    case ShellKind::Pwsh:
      return pwsh_integration();
    case ShellKind::Other:
      break;
  }
  return std::nullopt;
}

}  // namespace tavik
