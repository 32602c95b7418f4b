#!/usr/bin/env bash
# zek640-log.exe as it is shipped: without its symbols, which are kept apart in zek640-log.exe.debug
# beside it, named in the program's .gnu_debuglink for a debugger to find. Arguments: the cross
# tools' objdump and the program.
set -uo pipefail
objdump=$1 program=$2
fail() {
    echo "FAILED: $*"
    exit 1
}
"$objdump" -t "$program" | grep -x "no symbols" >/dev/null || fail "$program holds a symbol table"
"$objdump" -h "$program" | grep -w .gnu_debuglink >/dev/null || fail "$program has no .gnu_debuglink"
strings -a "$program" | grep -x "$(basename "$program").debug" >/dev/null || fail "$program does not name its symbols' file"
"$objdump" -t "$program.debug" | grep -w wmain >/dev/null || fail "$program.debug does not hold the program's symbols"
echo "$program: $(stat -c %s "$program") bytes stripped, its symbols in $program.debug"
