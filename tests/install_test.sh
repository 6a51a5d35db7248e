#!/usr/bin/env bash
# `make install`'s result in a fresh prefix: every file in place, and the installed program
# plays its installed data from a folder without data files.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/quimbel bin/quimbel-assets share/man/man6/quimbel.6 share/man/man1/quimbel-assets.1 \
         share/quimbel/QUIMBEL.CRV share/quimbel/QUIMBEL.FNT share/quimbel/QUIMBEL.COD \
         share/quimbel/QUIMBEL.PCM share/quimbel/quimbel.snd \
         share/applications/quimbel.desktop share/icons/hicolor/scalable/apps/quimbel.svg; do
  [ -s "$prefix/$f" ] || { echo "FAIL: make install left out $f"; exit 1; }
done
grep -q '^\.SH SYNOPSIS' "$prefix/share/man/man6/quimbel.6" || { echo "FAIL: no synopsis"; exit 1; }
mkdir "$prefix/empty"
cd "$prefix/empty"
"$prefix/bin/quimbel" --headless --frames 3 || { echo "FAIL: the installed program did not run"; exit 1; }
