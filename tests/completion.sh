#!/usr/bin/env bash
# The programs' bash completion as bash calls it: COMP_WORDS and COMP_CWORD set, the program's
# function called, COMPREPLY read. The devices are completed in a /dev of the test's own, which a
# user namespace lets it mount without root. Arguments: the completion file, then zek640-log,
# zek640-sim and zek640_logger, whose --help lists every option that must be offered.
set -uo pipefail
export LC_ALL=C
self=$(realpath "$0") completion=$1
[ "$completion" != --devices ] || completion=$2
# shellcheck source=../packaging/bash-completion/zek640
source "$completion"
failed=0

# What the function completes for the words typed so far, the last one under the cursor, as bash
# splits them (at a '=' too), one a line.
completed() {
    local function=$1
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMPREPLY=()
    "$function"
    [ ${#COMPREPLY[@]} -eq 0 ] || printf '%s\n' "${COMPREPLY[@]}"
}

# expect EXPECTED FUNCTION WORD...: EXPECTED holds the completions one a line.
expect() {
    local expected=$1 actual
    shift
    actual=$(completed "$@")
    if [ "$actual" != "$expected" ]; then
        echo "FAILED: ${*:2} completes to:"$'\n'"${actual:-(nothing)}"$'\n'"instead of:"$'\n'"${expected:-(nothing)}"
        failed=1
    fi
}

# The options of a program's --help, each as typed: --comN=DEVICE as --com1=, -h and -V as they are.
options_of_help() {
    "$1" --help | grep -E '^  -' | grep -oE -- '(^| )-(-[a-z][a-z-]*[A-Z]?|[hV]\b)' | tr -d ' ' |
        sed 's/^--comN\?$/--com1=/' | sort -u
}

if [ "$1" != --devices ]; then
    log=$2 sim=$3 window=$4
    for entry in "_zek640_log $log" "_zek640_sim $sim" "_zek640_logger $window"; do
        read -r function program <<<"$entry"
        offered=$(completed "$function" "$(basename "$program")" - | sort)
        missing=$(comm -23 <(options_of_help "$program") <(echo "$offered"))
        [ -z "$missing" ] || { echo "FAILED: $(basename "$program") --help has options not completed: $missing"; failed=1; }
    done

    expect $'--mqtt-discovery\n--mqtt-discovery-prefix' _zek640_log zek640-log --mqtt-disc
    expect '--com1=' _zek640_log zek640-log --com
    expect '--overwrite' _zek640_log zek640-log --append --ov
    expect $'text\ncsv\njsonl' _zek640_log zek640-log --format ''
    expect 'jsonl' _zek640_log zek640-log --format = j
    expect '--format=csv' _zek640_log zek640-log --format=c # COMP_WORDBREAKS without '='
    expect '' _zek640_log zek640-log --count ''
    expect '' _zek640_log zek640-log --mqtt-discovery-prefix ''
    expect $'crlf\ncr' _zek640_sim zek640-sim --line-end c
    expect '--wait-open' _zek640_sim zek640-sim --w
    expect '--plot' _zek640_logger zek640_logger --pl
    expect '-V' _zek640_log zek640-log --append -V
    expect '' _zek640_log zek640-log -- --ap                  # no option after a bare --
    expect '' _zek640_sim zek640-sim -- -

    folder=$(mktemp -d)
    trap 'rm -rf "$folder"' EXIT
    cd "$folder" && touch bench3.txt bench3.csv other.jsonl
    expect 'bench3.txt' _zek640_log zek640-log --log bench3.t
    expect 'bench3.txt' _zek640_log zek640-log --log = bench3.t
    expect $'bench3.csv\nbench3.txt' _zek640_logger zek640_logger ben # the logs to open
    expect 'other.jsonl' _zek640_logger zek640_logger --plot o
    expect 'other.jsonl' _zek640_logger zek640_logger -- o # the logs to open, named after a bare --
    expect 'other.jsonl' _zek640_log zek640-log --mqtt-ca o

    if ! unshare --user --map-root-user --mount true 2>/dev/null; then
        echo "SKIPPED: the devices need a user namespace, which this machine does not allow"
        [ $failed -eq 0 ] && exit 77
        exit 1
    fi
    unshare --user --map-root-user --mount bash "$self" --devices "$completion" || failed=1
    exit $failed
fi

# --devices: in a /dev of the test's own, an adapter with its by-id link, a USB and a board's port.
mount -t tmpfs zek640-dev /dev || exit 1
mkdir -p /dev/serial/by-id /dev/pts
touch /dev/ttyUSB0 /dev/ttyS0 /dev/null
by_id=/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3ZBC-if00-port0
ln -s ../../ttyUSB0 "$by_id"
all=$by_id$'\n'/dev/ttyS0$'\n'/dev/ttyUSB0 # the adapters' lasting names first
expect "$all" _zek640_log zek640-log --device ''
expect "$all" _zek640_log zek640-log --device = # --device=, as bash splits it
expect /dev/ttyUSB0 _zek640_log zek640-log --device /dev/ttyU
expect "$by_id" _zek640_log zek640-log --device /dev/s
expect '' _zek640_log zek640-log --device /dev/n
expect "$all" _zek640_log zek640-log --com3 =
expect "--com1=$by_id" _zek640_log zek640-log --com1=/dev/se # COMP_WORDBREAKS without '='
expect "$all" _zek640_logger zek640_logger --com2 =
exit $failed
