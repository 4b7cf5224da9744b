#!/usr/bin/env bash
# Every C++ file of the sources, tests and benchmarks is laid out as the
# project's .clang-format says; prints the places where one is not.
# Usage: format_check.sh path/to/project
set -euo pipefail
cd "$1"
find src tests bench \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z |
  xargs -0 clang-format --dry-run --Werror
