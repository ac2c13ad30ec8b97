// The integration scripts: which shells get one, what is written where, and
// zsh and fish reporting through them in real ptys.
#include "shell_fixture.h"
#include "platform/process.h"
#include "sessions/shell_integration.h"

#include <sys/stat.h>
#include <unistd.h>

namespace tavik::testing {
namespace {

// The last path component decides, compared exactly: "/bin/Bash" and "bash.exe" both count as
// Other, as does an empty path. Other gets no integration.
TEST(ShellIntegrationChoice, ByTheStartedProgramsName) {
  const std::vector<std::pair<std::string, ShellKind>> cases = {
      {"/bin/bash", ShellKind::Bash},      {"/usr/bin/zsh", ShellKind::Zsh},   {"/usr/bin/fish", ShellKind::Fish},
      {"/opt/microsoft/pwsh", ShellKind::Pwsh}, {"/bin/sh", ShellKind::Other},  {"/bin/dash", ShellKind::Other},
      {"/bin/Bash", ShellKind::Other},     {"bash.exe", ShellKind::Other},      {"", ShellKind::Other},
  };
  for (const auto& [path, kind] : cases) EXPECT_EQ(shell_kind(path), kind) << path;
  EXPECT_FALSE(shell_integration(ShellKind::Other));
}

// Checks that a script folder belongs to this user, is closed to everyone else and carries the
// process id: for process 4242 and prefix "tavik-zsh-" the name must start with "tavik-zsh-4242".
// It returns void because the ASSERT macros need that, and a failed one leaves only this helper,
// not the calling test.
void expect_private_folder(const std::string& dir, const std::string& prefix) {
  struct stat st;
  // lstat doesn't follow links, so a symlink to a folder fails the directory check.
  ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  std::string name = std::filesystem::path(dir).filename();
  EXPECT_TRUE(name.starts_with(prefix + std::to_string(::getpid()))) << name;
}

TEST(ShellIntegrationFiles, Bash) {
  ScopedEnv home("HOME", std::nullopt);
  auto s = bash_integration();
  ASSERT_TRUE(s);
  expect_private_folder(s->dir, "tavik-bash-");
  // Without HOME the path is an empty home plus "/.bashrc".
  EXPECT_EQ(s->env, (std::vector<std::pair<std::string, std::string>>{{"TAVIK_USER_BASHRC", "/.bashrc"}}));
  // Bash reads the --rcfile only when interactive, which is why -i goes with it.
  EXPECT_EQ(s->args, (std::vector<std::string>{"--rcfile", s->dir + "/rc.bash", "-i"}));
  EXPECT_TRUE(std::filesystem::is_regular_file(s->dir + "/rc.bash"));
}

TEST(ShellIntegrationFiles, Zsh) {
  {
    ScopedEnv zdot("ZDOTDIR", std::nullopt);
    ScopedEnv home("HOME", std::nullopt);
    auto s = zsh_integration();
    ASSERT_TRUE(s);
    expect_private_folder(s->dir, "tavik-zsh-");
    // ZDOTDIR makes zsh read its startup files from the script folder, so the user's own value
    // travels in USER_ZDOTDIR, empty if there was none. The order matters: the last check of this
    // test reads index 2.
    EXPECT_EQ(s->env, (std::vector<std::pair<std::string, std::string>>{
                          {"ZDOTDIR", s->dir}, {"__TAVIK_ZDOTDIR", s->dir}, {"USER_ZDOTDIR", ""}}));
    // The environment alone steers zsh, so no arguments are set.
    EXPECT_FALSE(s->args);
    for (auto f : {".zshenv", ".zprofile", ".zshrc"}) EXPECT_TRUE(std::filesystem::is_regular_file(s->dir + "/" + f));
    EXPECT_FALSE(std::filesystem::exists(s->dir + "/.zlogin"));
  }
  ScopedEnv zdot("ZDOTDIR", "/z");
  EXPECT_EQ(zsh_integration()->env.at(2).second, "/z");
}

TEST(ShellIntegrationFiles, FishAndPwsh) {
  {
    ScopedEnv data("XDG_DATA_DIRS", std::nullopt);
    auto s = fish_integration();
    ASSERT_TRUE(s);
    expect_private_folder(s->dir, "tavik-fish-");
    // Setting XDG_DATA_DIRS replaces the standard defaults, so they are spelled out after the
    // script folder when the variable was unset.
    EXPECT_EQ(s->env.at(0), (std::pair<std::string, std::string>{"XDG_DATA_DIRS", s->dir + ":/usr/local/share:/usr/share"}));
    EXPECT_TRUE(std::filesystem::is_regular_file(s->dir + "/fish/vendor_conf.d/tavik.fish"));
  }
  {
    ScopedEnv data("XDG_DATA_DIRS", "/a:/b");
    // Cuts off the folder by length and leaves the user's list. The two calls may return different
    // folders, so this relies on their paths being equally long.
    EXPECT_EQ(fish_integration()->env.at(0).second.substr(fish_integration()->dir.size()), ":/a:/b");
  }
  auto p = pwsh_integration();
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->env.empty());
  // The leading dot runs the profile in the session's own scope, so its definitions stay, and
  // -NoExit keeps the shell open afterwards. The quotes hold a path with spaces together.
  EXPECT_EQ(p->args, (std::vector<std::string>{"-NoLogo", "-NoExit", "-Command", ". '" + p->dir + "/tavik_profile.ps1'"}));
}

TEST(ShellIntegrationFiles, AnUnwritableTemporaryFolderGivesNone) {
  // No folder can be created under /proc, so the functions must return an empty result.
  ScopedEnv tmp("TMPDIR", "/proc/no-such-folder");
  EXPECT_FALSE(bash_integration());
  EXPECT_FALSE(fish_integration());
}

// zsh and fish report through their integration like bash does.
class OtherShell : public ShellTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(OtherShell, ReportsFolderCommandAndExit) {
  std::string shell = find_on_path(GetParam());
  if (shell.empty()) GTEST_SKIP() << GetParam() << " is not installed";
  ScopedEnv env("SHELL", shell);
  // Written before the shell starts, since zsh reads it only at startup. Fish ignores it.
  write_file(home + "/.zshrc", "export FROM_USER_ZSHRC=yes\n");
  // The space in the name checks that a reported folder arrives whole.
  std::filesystem::create_directories(root + "/sub dir");
  std::string id = create(root);
  with_session(*registry, id, [&](Session& s) { EXPECT_EQ(s.shell_name, GetParam()); });
  // The shell's own first folder report.
  ASSERT_TRUE(wait_until([&] { return contexts(id).size() >= 2; })) << replay(id);
  ASSERT_TRUE(run_line(id, "cd 'sub dir'")) << replay(id);
  EXPECT_TRUE(wait_context(id, [&](const Json& c) { return c.at("cwd") == root + "/sub dir"; }));
  // Taken before typing, so the two waits below look only at contexts that came after the cd.
  size_t from = contexts(id).size();
  type(id, "false\r");
  EXPECT_TRUE(wait_context(id, [](const Json& c) { return c.at("command") == "false"; }, std::chrono::seconds(15), from));
  // The exit code 1 must come from false, because the cd before it succeeded.
  EXPECT_TRUE(wait_context(
      id, [](const Json& c) { return c.at("command").is_null() && c.at("lastExit") == 1; }, std::chrono::seconds(15),
      from));
  if (GetParam() == "zsh") {
    // The user's .zshrc ran, and they see their own ZDOTDIR.
    type(id, "echo \"Z=$ZDOTDIR U=$FROM_USER_ZSHRC\"\r");
    EXPECT_TRUE(wait_output(id, "Z=" + home + " U=yes")) << replay(id);
  }
}

// Each value serves both as the program name looked up on the path and as the expected shell_name.
INSTANTIATE_TEST_SUITE_P(Shells, OtherShell, ::testing::Values("zsh", "fish"));

TEST_F(ShellTest, AShellWithoutIntegrationStillRuns) {
  ScopedEnv env("SHELL", "/bin/sh");
  std::string id = create(root);
  // The terminal echoes the typed text with $((3*3)) in it, so "plain-9" can appear only once the
  // shell has worked it out.
  type(id, "echo plain-$((3*3))\r");
  EXPECT_TRUE(wait_output(id, "plain-9"));
  with_session(*registry, id, [&](Session& s) { EXPECT_EQ(s.shell_name, "sh"); });
  EXPECT_FALSE(registry->launch_setup().integration);
}

TEST_F(ShellTest, ShellChoiceFallsBackFromABadShellVariable) {
  // A relative path is turned down although its last part names a known shell; the choice must be
  // absolute.
  ScopedEnv env("SHELL", "relative/bash");
  std::string chosen = choose_shell();
  EXPECT_TRUE(chosen.starts_with("/")) << chosen;
  // An absolute path to a program that doesn't exist is passed over as well.
  ScopedEnv missing("SHELL", "/no/such/shell");
  EXPECT_NE(choose_shell(), "/no/such/shell");
}

}  // namespace
}  // namespace tavik::testing
