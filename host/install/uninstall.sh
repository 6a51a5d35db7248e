#!/usr/bin/env bash
# `make uninstall`: uninstall.sh BUILD_DIR removes what the last `make install` from BUILD_DIR
# put, under the DESTDIR it used: every file of CMake's install_manifest.txt, then each folder
# that the install created (install_record.txt) and that nothing else has filled since.
set -euo pipefail
build=$1
manifest="$build/install_manifest.txt"
record="$build/install_record.txt"
if [ ! -f "$manifest" ] || [ ! -f "$record" ]; then
  echo "uninstall: nothing was installed from $build (no install_manifest.txt)" >&2
  exit 1
fi

destdir=$(head -n 1 "$record")
removed=0
while IFS= read -r file || [ -n "$file" ]; do  # the manifest ends without a newline
  [ -n "$file" ] || continue
  if [ -e "$destdir$file" ] || [ -L "$destdir$file" ]; then
    rm -f -- "$destdir$file"
    removed=$((removed + 1))
  fi
done <"$manifest"

while IFS= read -r folder; do
  if [ -n "$folder" ] && [ -d "$folder" ]; then find "$folder" -depth -type d -empty -delete; fi
done < <(tail -n +2 "$record")
rm -f -- "$manifest" "$record"
echo "uninstall: removed $removed files${destdir:+ under $destdir}"
