#!/usr/bin/env bash
# Checks how the programs reach their users: the manual pages render without
# warnings, `cmake --install` gives programs that work from any directory,
# and the Debian package holds what it should, declares the libraries the
# programs load (and no libzip, which only the tests read with) and passes
# lintian with no error or warning.
#   install_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1
build=$2
scratch=$(mktemp -d)
trap 'rm -rf --one-file-system "$scratch"' EXIT  # never into another mount
failed=0
fail() { echo "FAIL: $*"; failed=1; }

for page in blurber pkzip pkunzip; do
  warnings=$(groff -man -ww -z "$src/man/$page.1" 2>&1)
  [ -z "$warnings" ] || fail "$page.1 renders with warnings: $warnings"
  MANWIDTH=80 man -l "$src/man/$page.1" 2>&1 >/dev/null | grep . && fail "man -l $page.1 warns"
done

cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
for f in bin/blurber bin/pkzip bin/pkunzip \
         share/man/man1/blurber.1.gz share/man/man1/pkzip.1.gz share/man/man1/pkunzip.1.gz \
         share/doc/blurber/copyright share/doc/blurber/changelog.gz; do
  [ -e "$scratch/prefix/$f" ] || fail "cmake --install did not install $f"
done
# What is installed is the build that ships: no sanitizer's runtime, and the
# three programs with libstdc++ linked in.
for program in blurber pkzip pkunzip; do
  needed=$(readelf -d "$scratch/prefix/bin/$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  case "$needed" in *libasan*|*libubsan*) fail "installed $program is a sanitized build" ;; esac
done
for program in blurber pkzip pkunzip; do
  readelf -d "$scratch/prefix/bin/$program" | grep 'libstdc++' >/dev/null \
    && fail "installed $program loads libstdc++ instead of carrying it"
done
mkdir "$scratch/empty"
out=$(cd "$scratch/empty" && PATH="$scratch/prefix/bin:/usr/bin:/bin" blurber </dev/null | tr -d '\r') && status=0 || status=$?
version=$(sed -n "s/^project(blurber VERSION \([0-9.]*\).*/\1/p" "$src/CMakeLists.txt")
[ "$(PATH="$scratch/prefix/bin:/usr/bin:/bin" blurber --version)" = "blurber $version" ] \
  || fail "installed blurber --version"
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
         ./usr/share/man/man1/blurber.1.gz ./usr/share/man/man1/pkzip.1.gz \
         ./usr/share/man/man1/pkunzip.1.gz \
         ./usr/share/doc/blurber/copyright ./usr/share/doc/blurber/changelog.gz; do
  grep -q " $f\$" <<<"$contents" || fail "the package lacks $f"
done
# grep reads to the end: with pipefail, a grep -q that stops at the first
# match can leave dpkg-deb to die of SIGPIPE on a busy machine.
depends=$(dpkg-deb -f "$deb" Depends)
for lib in zlib1g libbz2-1.0 liblzma5 libzstd1; do
  grep -q "$lib" <<<"$depends" || fail "the package does not depend on $lib"
done
if grep -q 'libzip' <<<"$depends"; then fail "the package depends on libzip"; fi
for program in blurber pkzip pkunzip; do
  if ldd "$build/bin/$program" | grep 'libzip' >/dev/null; then fail "$program loads libzip"; fi
  # Loaded only for a member that needs them, not at every start.
  if ldd "$build/bin/$program" | grep -E 'libbz2|liblzma|libzstd' >/dev/null; then
    fail "$program loads a rare method's library at start"
  fi
done
dpkg-deb -f "$deb" Description | grep 'desc.sdi' >/dev/null || fail "the package has no description"
dpkg-deb -f "$deb" Maintainer | grep -v 'localhost' >/dev/null || fail "the package's maintainer is at localhost"
# The installed manual page is the source's, compressed.
cmp -s <(gzip -dc "$scratch/prefix/share/man/man1/pkzip.1.gz") "$src/man/pkzip.1" \
  || fail "pkzip.1.gz is not man/pkzip.1"
# Debian's own checker: errors and warnings fail, informational tags may stay.
report=$(lintian --fail-on error,warning "$deb" 2>&1) && lintian_status=0 || lintian_status=$?
[ "$lintian_status" -eq 0 ] || fail "lintian: $report"

if [ "$failed" -eq 0 ]; then echo "install checks passed"; fi
exit "$failed"
