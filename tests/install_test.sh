#!/usr/bin/env bash
# The package as a distribution would take it: install_test.sh SOURCE_DIR BUILD_DIR
# `make install` with DESTDIR and PREFIX puts exactly the expected files; the installed program
# plays its installed data from a folder without data files; the desktop entry, the AppStream
# metadata and the manual pages pass their validators (each where the validator is installed),
# and every option and command of --help is in the manual page; `make uninstall` takes it all
# away again.
set -euo pipefail
src=$(realpath "$1")
build=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# This runs under `make test`: the make below is not part of that one.
unset MAKEFLAGS MFLAGS MAKELEVEL

fail() {
  echo "FAIL: $*"
  exit 1
}

installed_files=(
  bin/quimbel bin/quimbel-assets
  share/applications/org.example.quimbel.desktop
  share/doc/quimbel/LICENSE
  share/icons/hicolor/scalable/apps/quimbel.svg
  share/man/man1/quimbel-assets.1 share/man/man6/quimbel.6
  share/metainfo/org.example.quimbel.metainfo.xml
  share/mime/packages/org.example.quimbel.xml
  share/quimbel/QUIMBEL.COD share/quimbel/QUIMBEL.CRV share/quimbel/QUIMBEL.FNT
  share/quimbel/QUIMBEL.PCM share/quimbel/quimbel.snd
)

# install DESTDIR PREFIX: installs, and checks that exactly the expected files arrived.
install_into() {
  local destdir=$1 prefix=$2 root="$1$2"
  make -s -C "$src" install BUILD_DIR="$build" DESTDIR="$destdir" PREFIX="$prefix" \
    >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "make install failed"; }
  local want got
  want=$(printf '%s\n' "${installed_files[@]}" | sort)
  got=$(cd "$root" && find . -type f -o -type l | sed 's|^\./||' | sort)
  [ "$got" = "$want" ] || fail "make install DESTDIR=$destdir PREFIX=$prefix put:
$got"
  for f in "${installed_files[@]}"; do [ -s "$root/$f" ] || fail "$f is empty"; done
}

# uninstall: `make uninstall` leaves nothing of ours, not even the folders it made, under $1.
uninstall_from() {
  make -s -C "$src" uninstall BUILD_DIR="$build" >"$work/uninstall.log" 2>&1 ||
    { cat "$work/uninstall.log"; fail "make uninstall failed"; }
  local left
  left=$(find "$1" -mindepth 1)
  [ -z "$left" ] || fail "make uninstall left:
$left"
}

# --- Staged as a distribution's package is built: DESTDIR and PREFIX=/usr ----------------
stage="$work/stage"
mkdir "$stage"
install_into "$stage" /usr
root="$stage/usr"

# The installed programs are stripped (their debug information stays in the build tree) and
# carry the hardening a distribution builds with; checked string calls need the optimiser.
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
for program in quimbel quimbel-assets; do
  binary="$root/bin/$program"
  sections=$(readelf -SW "$binary")
  ! grep -qE ' \.(symtab|debug_info) ' <<<"$sections" || fail "$program is not stripped"
  readelf -hW "$binary" | grep -qE 'Type: +DYN' || fail "$program is not position-independent"
  readelf -lW "$binary" | grep -q GNU_RELRO || fail "$program has no read-only relocations"
  readelf -dW "$binary" | grep -qE 'BIND_NOW|FLAGS_1.* NOW' || fail "$program is not bound at start"
  symbols=$(readelf --dyn-syms -W "$binary")
  grep -q __stack_chk_fail <<<"$symbols" || fail "$program has no stack guard"
  if [ "$build_type" = Release ] || [ "$build_type" = RelWithDebInfo ]; then
    grep -qE '__[a-z]+_chk@' <<<"$(grep -v __stack_chk_fail <<<"$symbols")" ||
      fail "$program calls no checked string function"
  fi
  echo "$program installed: $(stat -c %s "$binary") bytes, built: $(stat -c %s "$build/bin/$program") bytes"
done

mkdir "$work/empty"
(cd "$work/empty" && "$root/bin/quimbel" --headless --frames 3) ||
  fail "the installed program did not play its installed data"

# The installed tool finds the default content beside itself, not in the build tree: its
# defaults are the installed data files, and a folder from `new` builds to the same files.
(cd "$work/empty" && "$root/bin/quimbel-assets" defaults out 2>/dev/null &&
   "$root/bin/quimbel-assets" new mydemo 2>/dev/null &&
   "$root/bin/quimbel-assets" build mydemo built 2>/dev/null) ||
  fail "the installed quimbel-assets could not make the default content"
for f in QUIMBEL.COD QUIMBEL.CRV QUIMBEL.FNT QUIMBEL.PCM quimbel.snd; do
  cmp -s "$work/empty/out/$f" "$root/share/quimbel/$f" || fail "installed defaults: $f differs"
  cmp -s "$work/empty/built/$f" "$root/share/quimbel/$f" || fail "new, then build: $f differs"
done

if command -v desktop-file-validate >/dev/null; then
  out=$(desktop-file-validate "$root/share/applications/org.example.quimbel.desktop" 2>&1) ||
    fail "desktop-file-validate: $out"
  [ -z "$out" ] || fail "desktop-file-validate: $out"
else
  echo "note: desktop-file-validate is not installed; the desktop entry is not checked"
fi

# The pack's MIME type: the database built from it alone knows *.quimbel as a zip archive,
# and the desktop entry opens that type.
if command -v update-mime-database >/dev/null; then
  mkdir -p "$work/mime/packages"
  cp "$root/share/mime/packages/org.example.quimbel.xml" "$work/mime/packages/"
  update-mime-database "$work/mime" >/dev/null 2>&1 || fail "update-mime-database refuses the pack's MIME type"
  grep -qx '50:application/x-quimbel-pack:\*\.quimbel' "$work/mime/globs2" ||
    fail "the MIME database has no *.quimbel: $(cat "$work/mime/globs2" 2>/dev/null)"
  grep -qx 'application/x-quimbel-pack application/zip' "$work/mime/subclasses" ||
    fail "the MIME database does not take a pack for a zip archive"
else
  echo "note: update-mime-database is not installed; the pack's MIME type is not checked"
fi
grep -qx 'MimeType=application/x-quimbel-pack;' "$root/share/applications/org.example.quimbel.desktop" &&
  grep -qx 'Exec=quimbel --from-desktop %f' "$root/share/applications/org.example.quimbel.desktop" ||
  fail "the desktop entry does not open a pack"

metainfo="$root/share/metainfo/org.example.quimbel.metainfo.xml"
if command -v appstreamcli >/dev/null; then
  # The whole tree, so that the metadata's desktop entry and icon are looked for too.
  out=$(appstreamcli validate-tree --no-net --strict "$stage" 2>&1) || fail "appstreamcli: $out"
else
  echo "note: appstreamcli is not installed; the AppStream metadata is not checked"
fi
# The newest release is this version, and every screenshot is one of docs/.
release=$(grep -o '<release version="[^"]*"' "$metainfo" | head -1 | cut -d'"' -f2)
version=$("$root/bin/quimbel" --version | awk '{print $2}')
[ "$release" = "$version" ] || fail "the metadata's newest release is $release, the program is $version"
screenshots=$(grep -o '<image[^>]*>[^<]*' "$metainfo" | sed 's|.*/||')
[ -n "$screenshots" ] || fail "the metadata shows no screenshot"
for shot in $screenshots; do
  [ -f "$src/docs/$shot" ] || fail "screenshot $shot is not in docs/"
done
grep -q '<project_license>MIT</project_license>' "$metainfo" || fail "the metadata names no MIT licence"

# The manual pages: no warning from man, the sections a reader looks for, and everything that
# --help offers.
export LC_ALL=C.UTF-8 MANWIDTH=200
manual_text() {
  # Plain text, whatever man-db's defaults for a pipe.
  man -l "$1" 2>/dev/null | sed 's/.\x08//g'
}
# section TEXT NAME: the lines of section NAME.
section() {
  awk -v name="$2" '/^[A-Z]/ { inside = ($0 == name) } inside' <<<"$1"
}
check_page() {
  local page=$1 program=$2
  shift 2
  local warnings text
  if command -v man >/dev/null; then
    warnings=$(man --warnings -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man --warnings $(basename "$page"): $warnings"
  else
    echo "note: man is not installed; $(basename "$page") is not checked"
    return
  fi
  text=$(manual_text "$page")
  for name in NAME SYNOPSIS OPTIONS FILES "EXIT STATUS" EXAMPLES "$@"; do
    [ -n "$(section "$text" "$name")" ] || fail "$(basename "$page") has no $name section"
  done
  # Every option that a --help of the program lists (the program's own, or a command's).
  local helps=("$("$program" --help)")
  while read -r words; do
    helps+=("$("$program" $words --help)")
  done < <("$program" --help | sed -n "s|^ *$(basename "$program") \([a-z][a-z ]*[a-z]\)\( .*\)\?$|\1|p")
  local options
  options=$( { echo --help; printf '%s\n' "${helps[@]}" | { grep -E '^ +-' || true; } |
               { grep -oE -- '(^|[ ,])--?[a-zA-Z][-a-zA-Z0-9]*' || true; } | tr -d ' ,'; } | sort -u)
  local option_text
  option_text=$(section "$text" OPTIONS)
  for option in $options; do
    grep -qE -- "(^|[ ,])$option([ ,=]|$)" <<<"$option_text" ||
      fail "$(basename "$page") does not describe $option of --help"
  done
}

check_page "$root/share/man/man6/quimbel.6" "$root/bin/quimbel" KEYS ENVIRONMENT
check_page "$root/share/man/man1/quimbel-assets.1" "$root/bin/quimbel-assets" COMMANDS
# Each command of quimbel-assets --help, with its arguments, is a line of the synopsis.
synopsis=$(section "$(manual_text "$root/share/man/man1/quimbel-assets.1")" SYNOPSIS |
           sed 's/ \[OPTION\]\.\.\.//; s/^ *//')
while read -r line; do
  grep -qxF -- "$line" <<<"$synopsis" || fail "the quimbel-assets synopsis lacks: $line
it reads:
$synopsis"
done < <("$root/bin/quimbel-assets" --help | sed -n 's/ \[OPTION\]\.\.\.//; s|^ *\(quimbel-assets [a-z].*\)$|\1|p')

uninstall_from "$stage"

# --- Straight into a prefix of its own, no DESTDIR: the folders it makes go with it too -----
mkdir "$work/own"
own="$work/own/opt/quimbel"
if command -v update-mime-database >/dev/null && command -v update-desktop-database >/dev/null; then
  # Onto a system, the desktop's caches are brought up to date: the MIME database knows a
  # pack, and the entries' cache sends it to the player.
  installed_files+=(share/applications/mimeinfo.cache)
  make -s -C "$src" install BUILD_DIR="$build" PREFIX="$own" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log"; fail "make install failed"; }
  grep -qx '50:application/x-quimbel-pack:\*\.quimbel' "$own/share/mime/globs2" ||
    fail "make install did not bring the MIME database up to date"
  grep -qx 'application/x-quimbel-pack=org.example.quimbel.desktop;' \
    "$own/share/applications/mimeinfo.cache" ||
    fail "make install did not bring the desktop entries' MIME cache up to date"
  got=$(cd "$own" && find . -type f -o -type l | sed 's|^\./||' | grep -v '^share/mime/[^p]' | sort)
  [ "$got" = "$(printf '%s\n' "${installed_files[@]}" | sort)" ] ||
    fail "make install PREFIX=$own put:
$got"
else
  echo "note: update-mime-database or update-desktop-database is not installed; the caches are not checked"
  install_into "" "$own"
fi
"$own/bin/quimbel" --headless --frames 3 >/dev/null ||
  fail "the program installed under a prefix of its own did not play"
uninstall_from "$work/own"
echo "install, validators, manual pages and uninstall: all passed"
