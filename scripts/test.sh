#!/usr/bin/env bash
# Builds everything with warnings as errors, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"

cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DBLURBER_WERROR=ON -DBLURBER_SANITIZE=ON >/dev/null
cmake --build build-test -j "$(nproc)"
cd build-test
ctest --output-on-failure -j "$(nproc)"
