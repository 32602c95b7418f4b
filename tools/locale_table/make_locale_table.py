#!/usr/bin/env python3
"""Writes the C++ table of how glibc's locales write a date, for the reader of classic logs.

A classic log holds the writer's %c date in Latin-1, so a log can be read on any machine only if
the reader knows the shape and the names of the locale that wrote it. For every locale glibc has
(Debian's locales-all), this writes what strftime makes of the reader's probe dates: %c of
Saturday 2001-02-03 16:05:06 UTC, %b %B of a day of each month, %a %A of each day of the week,
%p of 04:05:06 and of 16:05:06. A locale is kept when Latin-1 can hold its %c (the date a log
holds); a name Latin-1 cannot hold is left empty, as the writer writes such a date in the C
locale's shape. The texts are stored in Latin-1, each distinct text once; locales whose texts are
all alike share one entry.

Usage: make_locale_table.py OUTPUT.cpp
"""

import calendar
import locale
import os
import subprocess
import sys
import time

PACKAGE_HINT = "glibc's locales are missing: install Debian's package locales-all"
# Locales every lab table must have; without them the machine has only the few locales it generated.
REQUIRED = ["de_DE", "fr_FR", "es_ES", "en_US"]
ZONE = "UTC"


def probe(year, month, day, hour):
    """The date as the reader formats it: minute 5, second 6, its weekday and zone filled in."""
    return time.localtime(calendar.timegm((year, month, day, hour, 5, 6, 0, 0, 0)))


def probe_texts():
    """The texts of the current locale in the reader's order, as Python strings."""
    texts = [time.strftime("%c", probe(2001, 2, 3, 16))]
    for day in range(7):  # 2001-01-07 was a Sunday
        texts.append(time.strftime("%a", probe(2001, 1, 7 + day, 16)))
    for day in range(7):
        texts.append(time.strftime("%A", probe(2001, 1, 7 + day, 16)))
    for month in range(1, 13):
        texts.append(time.strftime("%b", probe(2001, month, 3 + month % 7, 16)))
    for month in range(1, 13):
        texts.append(time.strftime("%B", probe(2001, month, 3 + month % 7, 16)))
    texts.append(time.strftime("%p", probe(2001, 2, 3, 4)))
    texts.append(time.strftime("%p", probe(2001, 2, 3, 16)))
    return texts


def as_latin1(text):
    try:
        return text.encode("latin-1")
    except UnicodeEncodeError:
        return None


def base_name(name):
    """de_DE.utf8@euro -> de_DE@euro: language, territory and modifier, without the codeset."""
    rest, at, modifier = name.partition("@")
    return rest.partition(".")[0] + at + modifier


def installed_locales():
    try:
        listed = subprocess.run(["locale", "-a"], capture_output=True, text=True, check=True).stdout.split()
    except (OSError, subprocess.CalledProcessError) as error:
        sys.exit(f"make_locale_table.py: cannot list the locales ({error}); {PACKAGE_HINT}")
    return [name for name in listed if base_name(name) not in ("C", "POSIX")]


def is_utf8(name):
    return locale.nl_langinfo(locale.CODESET).replace("-", "").lower() == "utf8"


def locale_texts():
    """Latin-1 texts by locale base name, from each locale's UTF-8 variant where it has one."""
    chosen = {}
    for name in sorted(installed_locales()):
        try:
            locale.setlocale(locale.LC_ALL, name)
        except locale.Error:
            continue
        utf8 = is_utf8(name)
        base = base_name(name)
        if base in chosen and (chosen[base][0] or not utf8):
            continue
        chosen[base] = (utf8, probe_texts())
    locale.setlocale(locale.LC_ALL, "C")
    missing = [name for name in REQUIRED if name not in chosen]
    if missing:
        sys.exit(f"make_locale_table.py: no locale {', '.join(missing)}; {PACKAGE_HINT}")
    table = {}
    for base, (_, texts) in chosen.items():
        encoded = [as_latin1(text) for text in texts]
        if encoded[0] is None:  # the date itself is outside Latin-1: no log holds it in this shape
            continue
        table[base] = tuple(text if text is not None else b"" for text in encoded)
    return table


def c_literal(data):
    out = []
    for byte in data:
        char = chr(byte)
        if char in '"\\?' or byte < 0x20 or byte >= 0x7F:
            out.append(f"\\{byte:03o}")
        else:
            out.append(char)
    return '"' + "".join(out) + '\\0"'


def write_table(table, path):
    entries = {}
    for base, texts in table.items():
        entries.setdefault(texts, []).append(base)
    ordered = sorted((sorted(names), texts) for texts, names in entries.items())

    pool, offsets = [], {}

    def offset(data):
        if data not in offsets:
            offsets[data] = sum(len(text) + 1 for text in pool)
            pool.append(data)
        return offsets[data]

    offset(b"")
    rows = [[offset(" ".join(names).encode("ascii"))] + [offset(text) for text in texts] for names, texts in ordered]
    if offsets[pool[-1]] + len(pool[-1]) >= 1 << 16:
        sys.exit("make_locale_table.py: the texts outgrow the table's 16-bit offsets")

    lines = [
        "// Made at build time by tools/locale_table/make_locale_table.py from glibc's locale data.",
        f"// {len(table)} locales in {len(ordered)} entries; texts in Latin-1.",
        '#include "runlog/locale_table.h"',
        "",
        f'const char kLocaleDatesZone[] = "{ZONE}";',
        f"const std::size_t kLocaleEntryCount = {len(ordered)};",
        "const char kLocaleTexts[] =",
    ]
    lines += ["    " + c_literal(text) for text in pool]
    lines[-1] += ";"
    lines.append("const std::uint16_t kLocaleEntries[][kLocaleEntryFields] = {")
    lines += ["    {" + ", ".join(str(value) for value in row) + "}," for row in rows]
    lines.append("};")
    with open(path, "w", encoding="ascii", newline="\n") as out:
        out.write("\n".join(lines) + "\n")


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip().splitlines()[-1])
    os.environ["TZ"] = ZONE
    time.tzset()
    write_table(locale_texts(), sys.argv[1])


if __name__ == "__main__":
    main()
