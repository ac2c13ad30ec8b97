# Git runner, git information, diff statistics, the git tracker and the GitHub
# command-line runner.
tavik_library(tavik_git
  SOURCES
    src/git/cli.cpp
    src/git/diff_stat.cpp
    src/git/tracker.cpp
    src/git/forge.cpp
    src/git/git_commands.cpp
)

tavik_test(git_tests
  SOURCES
    tests/git/git_fixture.cpp
    tests/git/cli_test.cpp
    tests/git/diff_stat_test.cpp
    tests/git/info_test.cpp
    tests/git/tracker_test.cpp
    tests/git/forge_test.cpp
  LIBS tavik_all)

# On demand only: ninja -C build git_bench
add_executable(git_bench EXCLUDE_FROM_ALL bench/git_bench.cpp)
tavik_warnings(git_bench)
target_link_libraries(git_bench PRIVATE tavik_all)
