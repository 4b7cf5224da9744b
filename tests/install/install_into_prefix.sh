#!/usr/bin/env bash
# `cmake --install` into an empty prefix puts the program, its desktop entry
# and its icon where desktops look for them (freedesktop icon theme layout).
# Usage: install_into_prefix.sh BUILD_DIR
set -euo pipefail
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$1" --prefix "$prefix" >/dev/null
[ -x "$prefix/bin/sonavik" ] || fail "no program in bin"
entry="$prefix/share/applications/sonavik.desktop"
[ -f "$entry" ] || fail "no desktop entry in share/applications"
grep -qx 'Exec=sonavik %f' "$entry" || fail "the entry does not start sonavik"
grep -qx 'Icon=sonavik' "$entry" || fail "the entry does not name the icon"
icons="$prefix/share/icons/hicolor"
grep -q '<svg' "$icons/scalable/apps/sonavik.svg" || fail "no scalable icon"
for size in 16 22 24 32 48 64 128 256; do
  png="$icons/${size}x${size}/apps/sonavik.png"
  [ -f "$png" ] || fail "no ${size}x${size} icon"
  # The PNG header: signature, then the IHDR chunk with width and height.
  read -r -a bytes <<<"$(od -An -tu1 -w24 -N24 "$png")"
  [ "${bytes[1]} ${bytes[2]} ${bytes[3]}" = "80 78 71" ] || fail "$png is no PNG"
  width=$(((bytes[16] << 24) | (bytes[17] << 16) | (bytes[18] << 8) | bytes[19]))
  height=$(((bytes[20] << 24) | (bytes[21] << 16) | (bytes[22] << 8) | bytes[23]))
  [ "$width,$height" = "$size,$size" ] || fail "$png is ${width}x${height}"
done
unexpected=$(find "$prefix" -type f | grep -v -e '/bin/sonavik$' -e '/share/applications/sonavik.desktop$' \
  -e '/share/icons/hicolor/[^/]*/apps/sonavik\.\(png\|svg\)$' || true)
[ -z "$unexpected" ] || fail "also installed: $unexpected"
echo "installed under $prefix: the program, its desktop entry, its icon in 9 forms"
