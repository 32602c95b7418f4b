#!/usr/bin/env bash
# The programs, their tests and the bench configure without Qt SerialPort and Qt Charts, which only the
# bench's floor window uses: the floor alone is left out, said so, and the bench is built to skip it.
#   configure_without_floor.sh SOURCE_FOLDER SCRATCH_FOLDER C++_COMPILER
set -euo pipefail
source=$1 folder=$2 compiler=$3
rm -rf "$folder"
fail() {
    echo "$1" >&2
    exit 1
}
said=$(cmake -S "$source" -B "$folder" -G Ninja -DBUILD_TESTING=ON -DCMAKE_CXX_COMPILER="$compiler" \
    -DCMAKE_DISABLE_FIND_PACKAGE_Qt6SerialPort=ON -DCMAKE_DISABLE_FIND_PACKAGE_Qt6Charts=ON 2>&1) ||
    fail "$said"$'\n'"the build does not configure without Qt SerialPort and Qt Charts"
grep -q "floor window is not built" <<<"$said" || fail "$said"$'\n'"the floor's absence is not said"
targets=$(cmake --build "$folder" --target help)
for target in zek640_logger zek640-log zek640-sim zek640-bench test_log_command_log test_log_command_mqtt; do
    grep -q "^$target:" <<<"$targets" || fail "$target is not built without Qt SerialPort and Qt Charts"
done
! grep -q "^floor_window:" <<<"$targets" || fail "the floor is built without Qt SerialPort and Qt Charts"
grep -q 'FLOOR_PATH=\\"\\"' "$folder/build.ninja" || fail "the bench is not told that the floor is missing"
rm -rf "$folder"
