#!/bin/bash
# Fails, naming them, when any of the programs given needs a Qt library, directly or through
# another library, as the dynamic loader resolves them.
status=0
for program in "$@"; do
    if ! libraries=$(ldd "$program"); then
        echo "$program: ldd cannot read it"
        status=1
    elif qt=$(grep -i 'libQt' <<<"$libraries"); then
        echo "$program needs Qt:"
        echo "$qt"
        status=1
    fi
done
[ "$status" = 0 ] && echo "$# programs, none needs Qt"
exit "$status"
