#!/usr/bin/env python3
"""Names for the entries of the language table.

    scripts/name-texts.py            names new entries, then rewrites calls
    scripts/name-texts.py --check    fails when an entry has no name, or a
                                     call still gives a bare number
    scripts/name-texts.py --header   names new entries only

The names live in src/base/text_id.h (enum class TextId). An entry that has
none gets one made from its English text; a name once given is never
changed, so calls that use it keep building when a text is reworded. Calls
Text(12), TextIn(12, …) and the one-entry wrappers a file defines over a
TextId (Entry(12), Qt8(12)) become Text(TextId::VistrelIsAlreadyRunning)
and so on; a wrapper still over an int is named as a problem. Run it again after merging
code that still uses numbers: it only touches what is left.
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TABLE = os.path.join(ROOT, "src/base/language_table.cpp")
HEADER = os.path.join(ROOT, "src/base/text_id.h")
SOURCES = ("src", "tools", "tests", "bench", "fuzz")
# Where the numbers themselves are what is tested.
KEEP_NUMBERS = ("tests/base/language_test.cpp",)

ROW = re.compile(r'^\s*("(?:[^"\\]|\\.)*")\s*,\s*("(?:[^"\\]|\\.)*")\s*,\s*("(?:[^"\\]|\\.)*")\s*,\s*//\s*(\d+)\s*$')
NAMED = re.compile(r"^\s*(\w+)\s*=\s*(\d+),\s*$")
MAX_WORDS = 6


def table_rows():
    """Entry number → English text, for the entries that have text."""
    rows = {}
    with open(TABLE, encoding="utf-8") as f:
        for line in f:
            match = ROW.match(line)
            if not match:
                continue
            english = match.group(2)[1:-1].replace('\\"', '"')
            number = int(match.group(4))
            if any(match.group(i) != '""' for i in (1, 2, 3)):
                rows[number] = english
    return rows


def known_names():
    """Name → entry number, as the header has them."""
    names = {}
    if not os.path.exists(HEADER):
        return names
    with open(HEADER, encoding="utf-8") as f:
        for line in f:
            match = NAMED.match(line)
            if match:
                names[match.group(1)] = int(match.group(2))
    return names


def name_from(text, number, taken):
    words = re.findall(r"[A-Za-z0-9]+", text.replace("'", ""))
    if len(words) > 1 and words[0] in ("The", "A", "An"):
        words = words[1:]
    name = "".join(w[:1].upper() + w[1:] for w in words[:MAX_WORDS])
    if not name:
        return "Text%d" % number
    if name[0].isdigit():
        name = "Text" + name
    if name in taken:
        name += str(number)
    return name


def write_header(names):
    by_number = sorted(names.items(), key=lambda item: item[1])
    lines = [
        "#pragma once",
        "",
        "namespace vistrel {",
        "",
        "// The entries of the language table by name, each named after its English",
        "// text when it was named. scripts/name-texts.py names new entries; a name",
        "// stays when its text is reworded.",
        "enum class TextId : int {",
    ]
    lines += ["    %s = %d," % (name, number) for name, number in by_number]
    lines += ["};", "", "// Every named entry, for the test that holds them against the table.",
              "inline constexpr TextId kNamedTexts[] = {"]
    lines += ["    TextId::%s," % name for name, _ in by_number]
    lines += ["};", "", "}", ""]
    text = "\n".join(lines)
    with open(HEADER, "w", encoding="utf-8") as f:
        f.write(text)


def wrappers_of(source, parameter):
    """Functions of this file that take one entry (as parameter) and give its text."""
    return set(re.findall(r"\b(\w+)\(%s entry\)\s*\{[^}]*\bText\(entry\)" % parameter, source))


def rewrite(source, by_number, rows):
    """The source with its literal entry numbers named, and the numbers it
    could not name (no such entry)."""
    unnamed = []
    callers = "|".join(sorted(wrappers_of(source, "TextId") | {"Text", "TextIn"}))
    call = re.compile(r"(?<![\w.>:])(%s)\(\s*(\d+)\s*([,)])" % callers)

    def named(match):
        number = int(match.group(2))
        if number not in by_number:
            unnamed.append(number)
            return match.group(0)
        return "%s(TextId::%s%s" % (match.group(1), by_number[number], match.group(3))

    return call.sub(named, source), unnamed


def source_files():
    for folder in SOURCES:
        for root, _, files in os.walk(os.path.join(ROOT, folder)):
            for name in files:
                if name.endswith((".cpp", ".h")):
                    yield os.path.join(root, name)


def main():
    check = "--check" in sys.argv[1:]
    rows = table_rows()
    names = known_names()
    by_number = {number: name for name, number in names.items()}
    missing = [number for number in sorted(rows) if number not in by_number]
    stale = [name for name, number in names.items() if number not in rows]
    problems = []
    if stale:
        problems.append("names of entries without text: " + ", ".join(sorted(stale)))
    if check and missing:
        problems.append("entries without a name: %s (run scripts/name-texts.py)" % missing)
    if not check and missing:
        for number in missing:
            name = name_from(rows[number], number, names)
            names[name] = number
            by_number[number] = name
        write_header(names)
    if "--header" in sys.argv[1:]:
        return 0
    for path in source_files():
        if os.path.abspath(path) in (HEADER, TABLE) or os.path.relpath(path, ROOT) in KEEP_NUMBERS:
            continue
        with open(path, encoding="utf-8") as f:
            source = f.read()
        changed, unnamed = rewrite(source, by_number, rows)
        relative = os.path.relpath(path, ROOT)
        # A wrapper over an entry number is left to its owner to turn into
        # one over a TextId; its calls are named then.
        for wrapper in sorted(wrappers_of(source, "int")):
            if re.search(r"(?<![\w.>:])%s\(\s*\d+\s*\)" % wrapper, source):
                problems.append("%s: %s(int entry) is called with entry numbers; let it take a TextId" % (relative, wrapper))
        if unnamed:
            problems.append("%s: entries that do not exist: %s" % (relative, unnamed))
        if changed == source:
            continue
        if check:
            problems.append("%s: entry numbers in calls (run scripts/name-texts.py)" % relative)
            continue
        if "TextId::" in changed and "base/text_id.h" not in changed and "base/language.h" not in changed:
            problems.append("%s: names used without base/language.h" % relative)
        with open(path, "w", encoding="utf-8") as f:
            f.write(changed)
        print("named the texts of", relative)
    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
