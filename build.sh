#!/usr/bin/env bash
# One entry point for people and CI:
#   ./build.sh run    installs what is missing, builds, starts Tavik
#   ./build.sh test   installs what is missing, builds, runs every test
set -euo pipefail
cd "$(dirname "$0")"
root=$PWD

say() { printf '\033[1m== %s\033[0m\n' "$*" >&2; }

setup() {
  local missing=()
  while read -r pkg; do
    [ -z "$pkg" ] && continue
    dpkg -s "$pkg" >/dev/null 2>&1 || missing+=("$pkg")
  done < tools/debian-packages.txt
  command -v node >/dev/null 2>&1 || missing+=(nodejs npm)
  if [ ${#missing[@]} -gt 0 ]; then
    say "installing ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo=sudo
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
  fi
  if [ ! -d page/node_modules ] || [ page/package-lock.json -nt page/node_modules/.package-lock.json ]; then
    say "installing the page's npm packages"
    (cd page && npm ci --no-audit --no-fund --loglevel=error)
  fi
}

# The agents' own command-line tools, for the tests that check they read what
# we write. Best effort: without them (no registry) those tests skip.
agent_clis() {
  local dir=tools/agent-clis
  if [ ! -d "$dir/node_modules" ] || [ "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]; then
    say "installing the agents' command-line tools for their tests"
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error) || say "could not install them: their tests skip"
  fi
  if [ -x "$dir/node_modules/.bin/claude" ]; then export TAVIK_AGENT_CLI_DIR="$root/$dir/node_modules/.bin"; fi
}

build() {  # build DIR [cmake options...]
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j"$(nproc)"
}

# The TypeScript language server the editor's end-to-end tests talk to, as the
# fixture project's own dev dependency. Best effort: without it those tests skip.
lsp_fixture() {
  local dir=tests/lsp/fixture
  if [ ! -d "$dir/node_modules" ] || [ "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]; then
    say "installing the language-server fixture's packages"
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error) || say "could not install them: their tests skip"
  fi
}

case "${1:-run}" in
  run)
    setup
    build build -DTAVIK_TESTS=OFF -DTAVIK_E2E_AND_BENCH=OFF
    say "starting Tavik"
    exec build/tavik
    ;;
  test)
    setup
    agent_clis
    lsp_fixture
    passed=0
    failed=0
    count() {  # count LOG: adds ctest's totals
      local line
      line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$1" | tail -1 || true)
      if [ -n "$line" ]; then
        local f t
        f=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
        t=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\2/' <<<"$line")
        passed=$((passed + t - f))
        failed=$((failed + f))
      else
        failed=$((failed + 1))
      fi
    }
    status=0
    say "page tests"
    if (cd page && npm run --silent typecheck && NO_COLOR=1 npx vitest run --reporter=dot) > build-page-tests.log 2>&1; then :; else status=1; fi
    cat build-page-tests.log
    pt=$(sed 's/\x1b\[[0-9;]*m//g' build-page-tests.log | grep -E '^ +Tests +' | tail -1 || true)
    pp=$(sed -nE 's/.* ([0-9]+) passed.*/\1/p' <<<"$pt")
    pf=$(sed -nE 's/.* ([0-9]+) failed.*/\1/p' <<<"$pt")
    # Errors thrown outside any test fail the run though every test passed.
    pe=$(sed 's/\x1b\[[0-9;]*m//g' build-page-tests.log | sed -nE 's/^ +Errors +([0-9]+) errors?.*/\1/p' | tail -1)
    passed=$((passed + ${pp:-0}))
    failed=$((failed + ${pf:-0} + ${pe:-0}))
    [ -z "$pt" ] && [ $status -ne 0 ] && failed=$((failed + 1))
    rm -f build-page-tests.log

    say "native build (warnings are errors) and tests"
    build build-test -DTAVIK_WERROR=ON
    (cd build-test && ctest -j"$(nproc)" -LE e2e --output-on-failure --timeout 600) 2>&1 | tee build-test/ctest.log || status=1
    count build-test/ctest.log

    # The end-to-end suites after the rest, one at a time and alone: a real
    # window under software GL paints late on a loaded machine, and a suite
    # that still fails on a second run has a real fault.
    say "end-to-end tests"
    (cd build-test && ctest -L e2e --repeat until-pass:2 --output-on-failure --timeout 900) 2>&1 \
      | tee build-test/ctest-e2e.log || status=1
    count build-test/ctest-e2e.log

    say "sanitizer build (ASan, UBSan) and unit tests"
    build build-asan -DTAVIK_WERROR=ON -DTAVIK_SANITIZE=ON -DTAVIK_E2E_AND_BENCH=OFF -DTAVIK_BUILD_PAGE=OFF -DTAVIK_PAGE_DIST="$root/page/dist"
    (cd build-asan && ASAN_OPTIONS=detect_leaks=0 ctest -j"$(nproc)" -LE e2e --output-on-failure --timeout 600) 2>&1 \
      | tee build-asan/ctest.log || status=1
    count build-asan/ctest.log

    echo "$passed passed, $failed failed"
    [ $status -ne 0 ] && [ $failed -eq 0 ] && echo "a step failed without a failing test: see its log above"
    [ $status -eq 0 ] && [ $failed -eq 0 ]
    ;;
  *)
    echo "usage: $0 [run|test]" >&2
    exit 2
    ;;
esac
