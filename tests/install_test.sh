#!/usr/bin/env bash
# Checks how the programs reach their users: the manual pages render without
# warnings, `cmake --install` gives programs that work from any directory,
# and the Debian package holds what it should and declares libzip.
#   install_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1
build=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

for page in blurber pkzip pkunzip; do
  warnings=$(groff -man -ww -z "$src/man/$page.1" 2>&1)
  [ -z "$warnings" ] || fail "$page.1 renders with warnings: $warnings"
  MANWIDTH=80 man -l "$src/man/$page.1" 2>&1 >/dev/null | grep . && fail "man -l $page.1 warns"
done

cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
for f in bin/blurber bin/pkzip bin/pkunzip \
         share/man/man1/blurber.1 share/man/man1/pkzip.1 share/man/man1/pkunzip.1; do
  [ -e "$scratch/prefix/$f" ] || fail "cmake --install did not install $f"
done
mkdir "$scratch/empty"
out=$(cd "$scratch/empty" && PATH="$scratch/prefix/bin:/usr/bin:/bin" blurber </dev/null | tr -d '\r') && status=0 || status=$?
[ "$status" -eq 1 ] || fail "installed blurber without argument: status $status"
case "$out" in
  *"Usage: BLURBER zipfile[.zip]") ;;
  *) fail "installed blurber without argument printed: $out" ;;
esac
# The installed programs store a description from any directory.
(cd "$scratch/empty" && printf 'x' >a.txt && zip -q t.zip a.txt && rm a.txt)
(cd "$scratch/empty" && printf 'Installed\r\r' | PATH="$scratch/prefix/bin:/usr/bin:/bin" blurber t >/dev/null) \
  || fail "installed blurber did not store a description"
[ "$(unzip -p "$scratch/empty/t.zip" desc.sdi)" = "Installed" ] || fail "stored description differs"

(cd "$build" && cpack -G DEB -B "$scratch/package" >/dev/null)
deb=$(ls "$scratch"/package/blurber_*.deb)
contents=$(dpkg-deb -c "$deb")
for f in ./usr/bin/blurber ./usr/bin/pkzip ./usr/bin/pkunzip \
         ./usr/share/man/man1/blurber.1 ./usr/share/man/man1/pkzip.1 ./usr/share/man/man1/pkunzip.1; do
  grep -q " $f\$" <<<"$contents" || fail "the package lacks $f"
done
dpkg-deb -f "$deb" Depends | grep -q 'libzip4' || fail "the package does not depend on libzip4"
dpkg-deb -f "$deb" Description | grep -q 'desc.sdi' || fail "the package has no description"

if [ "$failed" -eq 0 ]; then echo "install checks passed"; fi
exit "$failed"
