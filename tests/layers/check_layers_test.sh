#!/usr/bin/env bash
# Usage: check_layers_test.sh CHECK_LAYERS_SCRIPT
# Builds a small tree (layers platform/ui, low, two, high, apps/prog; high may
# not reach platform/ui) with cmake and ninja, runs the layer check on it, then
# on copies that each add one include that breaks a rule, and expects each to
# be named.
set -euo pipefail
check=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

base=$work/base
mkdir -p "$base"/{platform/ui,low,two,high,apps/prog,fakeinc/qt6/QtGui}
cat >"$base/CONTRIBUTING.md" <<'TXT'
## Layers

```
platform/ui
low
two
high
apps/prog
```

## May not reach

```
high: platform/ui
```

## Next
TXT
cat >"$base/CMakeLists.txt" <<'TXT'
cmake_minimum_required(VERSION 3.25)
project(layered CXX)
set(DRUM_SUBDIRS
  platform/ui
  low
  two
  high
  apps/prog
)
foreach(folder IN LISTS DRUM_SUBDIRS)
  add_subdirectory(${folder})
endforeach()
TXT
# A library of each folder's .cpp files, headers included from the root.
lib() {  # folder name [deps...]
  local folder=$1 name=$2; shift 2
  cat >>"$base/$folder/CMakeLists.txt" <<TXT
file(GLOB ${name}_sources CONFIGURE_DEPENDS \${CMAKE_CURRENT_SOURCE_DIR}/${name}*.cpp)
add_library(${name} STATIC \${${name}_sources})
target_include_directories(${name} PUBLIC \${PROJECT_SOURCE_DIR})
target_link_libraries(${name} PUBLIC $*)
TXT
}
printf 'class QImage {};\n' >"$base/fakeinc/qt6/QtGui/QImage"
lib platform/ui ui
echo 'target_include_directories(ui SYSTEM PUBLIC ${PROJECT_SOURCE_DIR}/fakeinc/qt6)' >>"$base/platform/ui/CMakeLists.txt"
printf '#pragma once\nint UiValue();\n' >"$base/platform/ui/ui.h"
printf '#include "platform/ui/ui.h"\nint UiValue() { return 1; }\n' >"$base/platform/ui/ui.cpp"
printf '#pragma once\n#include <QtGui/QImage>\nQImage Picture();\n' >"$base/platform/ui/ui_picture.h"
printf '#include "platform/ui/ui_picture.h"\nQImage Picture() { return {}; }\n' >"$base/platform/ui/ui_picture.cpp"
lib low low ui
printf '#pragma once\nint LowValue();\n' >"$base/low/low.h"
printf '#include "low/low.h"\n#include "platform/ui/ui.h"\nint LowValue() { return UiValue(); }\n' >"$base/low/low.cpp"
lib two two_a low
lib two two_b low
printf '#pragma once\nint AValue();\n' >"$base/two/two_a.h"
printf '#include "two/two_a.h"\n#include "low/low.h"\nint AValue() { return LowValue(); }\n' >"$base/two/two_a.cpp"
printf '#pragma once\nint BValue();\n' >"$base/two/two_b.h"
printf '#include "two/two_b.h"\nint BValue() { return 2; }\n' >"$base/two/two_b.cpp"
# Headers without a .cpp of their stem in a folder of two libraries: one
# listed in two_b's sources (owned by two_b), one listed nowhere (no owner).
printf '#pragma once\ninline int InlineValue() { return 4; }\n' >"$base/two/two_b_inline.h"
echo 'target_sources(two_b PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/two_b_inline.h)' >>"$base/two/CMakeLists.txt"
printf '#pragma once\ninline int SharedValue() { return 5; }\n' >"$base/two/shared.h"
lib high high two_a two_b
printf '#pragma once\nint HighValue();\n' >"$base/high/high.h"
printf '#include "high/high.h"\n#include "two/two_a.h"\n#include "two/two_b.h"\nint HighValue() { return AValue() + BValue(); }\n' \
  >"$base/high/high.cpp"
cat >"$base/apps/prog/CMakeLists.txt" <<'TXT'
add_executable(prog main.cpp)
target_link_libraries(prog PRIVATE high)
TXT
printf '#include "high/high.h"\nint main() { return HighValue() == 3 ? 0 : 1; }\n' >"$base/apps/prog/main.cpp"

# Copies the base tree, adds FILE with TEXT, builds it and runs the check.
# Prints the check's output; returns its status.
run_case() {  # name file text
  local tree=$work/$1
  cp -r "$base" "$tree"
  if [ -n "$2" ]; then printf '%b' "$3" >"$tree/$2"; fi
  cmake -S "$tree" -B "$tree/build" -G Ninja >/dev/null
  cmake --build "$tree/build" >/dev/null
  "$check" --root "$tree" --build "$tree/build" 2>&1
}

failures=0
expect() {  # name status-wanted text-wanted output status
  local name=$1 wanted=$2 text=$3 output=$4 status=$5
  if [ "$status" -ne "$wanted" ] || ! grep -qF -- "$text" <<<"$output"; then
    echo "FAIL: $name: status $status (wanted $wanted), output:"
    echo "$output"
    failures=$((failures + 1))
  else
    echo "ok: $name"
  fi
}

status=0; output=$(run_case clean "" "") || status=$?
expect "a clean tree passes" 0 "no include runs up" "$output" "$status"

while IFS='|' read -r name file text wanted; do
  status=0; output=$(run_case "$name" "$file" "$text") || status=$?
  expect "$name" 1 "$wanted" "$output" "$status"
done <<'CASES'
quoted|low/low_quoted.cpp|#include "high/high.h"\nint Quoted() { return HighValue(); }\n|low/low_quoted.cpp (low) reaches high/high.h (high is above low)
angled|low/low_angled.cpp|#include <high/high.h>\nint Angled() { return HighValue(); }\n|low/low_angled.cpp (low) reaches high/high.h (high is above low)
dotted|low/low_dotted.cpp|#include "../high/high.h"\nint Dotted() { return HighValue(); }\n|low/low_dotted.cpp (low) reaches high/high.h (high is above low)
sibling|two/two_a_sibling.cpp|#include "two/two_b.h"\nint Sibling() { return BValue(); }\n|two/two_a_sibling.cpp (two_a) reaches two/two_b.h, whose code is in two_b, which two_a does not link
kept|high/high_ui.cpp|#include "platform/ui/ui.h"\nint Shown() { return UiValue(); }\n|high/high_ui.cpp (high) reaches platform/ui/ui.h: high may not reach platform/ui
listed|two/two_a_inline.cpp|#include "two/two_b_inline.h"\nint Inline() { return InlineValue(); }\n|two/two_a_inline.cpp (two_a) reaches two/two_b_inline.h, whose code is in two_b, which two_a does not link
unowned|two/two_a_shared.cpp|#include "two/shared.h"\nint Shared() { return SharedValue(); }\n|two/two_a_shared.cpp (two_a) reaches two/shared.h, which has no owner
qt|high/high_qt.cpp|#include "platform/ui/ui_picture.h"\nint Drawn() { Picture(); return 0; }\n|high/high_qt.cpp (high) reaches Qt (QImage) through platform/ui/ui_picture.h
CASES

[ "$failures" -eq 0 ] || { echo "$failures case(s) failed"; exit 1; }
echo "every case judged as wanted"
