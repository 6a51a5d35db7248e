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

# Installed straight onto a system, the install brought the desktop's caches up to date: so
# does the uninstall. A cache left with nothing to list, in a folder this install created, goes
# with the folder.
created() {
  local folder
  while IFS= read -r folder; do
    case "$1/" in "$folder"/*) return 0 ;; esac
  done < <(tail -n +2 "$record")
  return 1
}
if [ -z "$destdir" ]; then
  mime_xml=$(grep -m 1 '/mime/packages/[^/]*\.xml$' "$manifest" || true)
  if [ -n "$mime_xml" ]; then
    mime=${mime_xml%/packages/*}
    if created "$mime" && [ -z "$(find "$mime/packages" -name '*.xml' 2>/dev/null)" ]; then
      rm -rf -- "$mime"
    elif command -v update-mime-database >/dev/null && [ -d "$mime" ]; then
      update-mime-database "$mime" || true
    fi
  fi
  entry=$(grep -m 1 '/applications/[^/]*\.desktop$' "$manifest" || true)
  if [ -n "$entry" ]; then
    applications=${entry%/*}
    if created "$applications" && [ -z "$(find "$applications" -name '*.desktop' 2>/dev/null)" ]; then
      rm -f -- "$applications/mimeinfo.cache"
    elif command -v update-desktop-database >/dev/null && [ -d "$applications" ]; then
      update-desktop-database -q "$applications" || true
    fi
  fi
fi

while IFS= read -r folder; do
  if [ -n "$folder" ] && [ -d "$folder" ]; then find "$folder" -depth -type d -empty -delete; fi
done < <(tail -n +2 "$record")
rm -f -- "$manifest" "$record"
echo "uninstall: removed $removed files${destdir:+ under $destdir}"
