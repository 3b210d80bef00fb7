#!/usr/bin/env bash
# Builds everything with warnings as errors and runs every test twice: on
# the Release build that ships (in build-release/, the programs in
# build-release/bin) and on a Debug build with AddressSanitizer and
# UndefinedBehaviorSanitizer (in build-test/).  The Debian package is made
# and checked from the Release build only.
#   JOBS=N ./scripts/test.sh    at most N jobs at a time (default: every core)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"

jobs=${JOBS:-$(nproc)}
case "$jobs" in
  ''|*[!0-9]*|0) echo "JOBS must be a number of jobs above 0, not '$jobs'" >&2; exit 2 ;;
esac

# Configures, builds and tests one build tree: build_and_test DIR CMAKE_ARGS...
build_and_test() {
  local dir=$1
  shift
  echo "== $dir: $*"
  cmake -S . -B "$dir" -DBLURBER_WERROR=ON -DBUILD_TESTING=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs")
}

build_and_test build-release -DCMAKE_BUILD_TYPE=Release -DBLURBER_SANITIZE=OFF
build_and_test build-test -DCMAKE_BUILD_TYPE=Debug -DBLURBER_SANITIZE=ON
