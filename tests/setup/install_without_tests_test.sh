#!/usr/bin/env bash
# The program alone: configured with the tests off and GoogleTest out of
# reach, built, and installed with `cmake --install BUILD --prefix P` into
# P/bin, from where it runs. With the tests on and no GoogleTest the
# configuration stops with a message that names the way out.
set -euo pipefail
source_dir=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

if cmake -S "$source_dir" -B "$scratch/with-tests" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >"$scratch/log" 2>&1; then
  echo "configured the tests without GoogleTest" >&2
  exit 1
fi
grep -q "KORVENDAL_BUILD_TESTS=OFF" "$scratch/log" || { cat "$scratch/log"; echo "no way out named" >&2; exit 1; }

cmake -S "$source_dir" -B "$scratch/build" -DCMAKE_BUILD_TYPE=Release -DKORVENDAL_BUILD_TESTS=OFF \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
cmake --build "$scratch/build" -j2 --target korvendal
cmake --install "$scratch/build" --prefix "$scratch/prefix"
[ -x "$scratch/prefix/bin/korvendal" ] || { echo "nothing installed in $scratch/prefix/bin" >&2; exit 1; }

# The installed program runs: an empty grid is refused as such.
status=0
"$scratch/prefix/bin/korvendal" </dev/null 2>"$scratch/err" || status=$?
[ "$status" = 2 ] && grep -q "standard input: the file is empty" "$scratch/err" ||
  { cat "$scratch/err"; echo "the installed program did not run (status $status)" >&2; exit 1; }
echo "installed and ran $scratch/prefix/bin/korvendal"
