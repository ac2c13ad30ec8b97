/*
 * Sets HOME, USERPROFILE and TAVIK_DEBUG and checks which home and data folder come out, then how
 * a relative path is joined to that folder. The variables belong to the whole test process, so
 * each case sets or clears what it depends on.
 */
#include "core/user_data.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace tavik;

TEST(UserData, FolderFollowsHomeAndDebugSwitch) {
  struct Case {
    const char* home;
    const char* debug;
    std::string dir;
  };
  // Trailing slashes are dropped, so "///" leaves nothing and counts as no home. Only the exact
  // value "1" selects the debug folder.
  Case cases[] = {
      {"/home/a", nullptr, "/home/a/.tavik"},
      {"/home/a/", nullptr, "/home/a/.tavik"},
      {"///", nullptr, "./.tavik"},
      {nullptr, nullptr, "./.tavik"},
      {"/home/a", "1", "/home/a/.tavik-debug"},
      {"/home/a", "true", "/home/a/.tavik"},
      {"/home/a", " 1", "/home/a/.tavik"},
  };
  for (const auto& c : cases) {
    if (c.home) setenv("HOME", c.home, 1); else unsetenv("HOME");
    // The fallback after HOME; left set, it would hide the "." case.
    unsetenv("USERPROFILE");
    if (c.debug) setenv("TAVIK_DEBUG", c.debug, 1); else unsetenv("TAVIK_DEBUG");
    auto d = user_data_dir();
    EXPECT_EQ(d.dir, c.dir) << (c.home ? c.home : "(unset)");
    EXPECT_EQ(d.debug, c.dir.ends_with("-debug"));
  }
  unsetenv("TAVIK_DEBUG");
}

TEST(UserData, NonUnicodeHomeFallsThrough) {
  // The byte 0xFF never occurs in UTF-8, so HOME is skipped as if unset.
  setenv("HOME", "/home/\xff", 1);
  setenv("USERPROFILE", "/profile", 1);
  EXPECT_EQ(home_dir(), "/profile");
  unsetenv("USERPROFILE");
  EXPECT_EQ(home_dir(), ".");
  setenv("HOME", "/root", 1);
}

TEST(UserData, JoinRefusesParentStepsAndAbsoluteParts) {
  EXPECT_EQ(user_data_path("/h/.tavik", "keybindings.json"), "/h/.tavik/keybindings.json");
  // Only a whole ".." component is refused, not two dots inside a name.
  EXPECT_EQ(user_data_path("/h/.tavik/", "a..b/c"), "/h/.tavik/a..b/c");
  EXPECT_EQ(user_data_path("/h", "./x"), "/h/./x");
  // EXPECT_DEATH runs the call in a child process, so the abort does not end the test run.
  EXPECT_DEATH(user_data_path("/h", "a/../b"), "user_data path must not contain '..': a/../b");
  EXPECT_DEATH(user_data_path("/h", ".."), "must not contain");
  EXPECT_DEATH(user_data_path("/h", "/etc/passwd"), "must not contain");
}
