#!/usr/bin/env bash
# Builds blurber and starts it on a sample archive in a scratch directory.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
ensure_packages "${BUILD_PACKAGES[@]}" zip

echo "Building blurber, pkzip and pkunzip in build/ (a minute or so the first time) ..."
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build -j "${JOBS:-$(nproc)}"
echo "Built: the programs are in build/bin."

scratch=$(mktemp -d "${TMPDIR:-/tmp}/blurber-try-XXXXXX")
printf 'A sample file for the archive.\r\n' >"$scratch/readme.txt"
(cd "$scratch" && zip -q sample.zip readme.txt && rm readme.txt)
status=0
programs=$PWD/build/bin
(cd "$scratch" && PATH="$programs:$PATH" blurber sample) || status=$?
echo
echo
echo "blurber ended with status $status. The sample archive is $scratch/sample.zip;"
echo "see its description with: unzip -p $scratch/sample.zip desc.sdi"
exit "$status"
