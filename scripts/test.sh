#!/usr/bin/env bash
# Builds everything with warnings as errors, in Release and with
# AddressSanitizer and UndefinedBehaviorSanitizer, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"

# The Release build the README gives, with its optimiser's warnings, must
# be as clean as the Debug one.
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DBLURBER_WERROR=ON >/dev/null
cmake --build build-release -j "$(nproc)"

cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DBLURBER_WERROR=ON -DBLURBER_SANITIZE=ON >/dev/null
cmake --build build-test -j "$(nproc)"
cd build-test
ctest --output-on-failure -j "$(nproc)"
