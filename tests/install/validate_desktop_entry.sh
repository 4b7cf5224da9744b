#!/usr/bin/env bash
# desktop-file-validate accepts the desktop entry without an error, a
# warning or a hint.
# Usage: validate_desktop_entry.sh path/to/sonavik.desktop
set -euo pipefail
command -v desktop-file-validate >/dev/null ||
  { echo "desktop-file-validate is missing (scripts/install-deps)" >&2; exit 1; }
if ! said=$(desktop-file-validate "$1" 2>&1) || [ -n "$said" ]; then
  echo "FAIL: desktop-file-validate says:" >&2
  echo "$said" >&2
  exit 1
fi
echo "desktop-file-validate accepts $1"
