#!/usr/bin/env python3
"""Writes the two tables that escaping and the cut of shown text read, from
Unicode's own data files (Debian's unicode-data package):

platform/unicode_invisible.inc: the code points that escaping shows as
"\\uXXXX" because they do not show as themselves, or may be drawn blank:
  - general category Cf (format characters), from UnicodeData.txt;
  - Default_Ignorable_Code_Point, from DerivedCoreProperties.txt (the tag
    characters, the variation selectors, U+3164, U+115F/1160, U+FFA0 ...);
  - White_Space other than U+0020, from PropList.txt (no-break and other
    spaces, which would pass for the space a message's own words hold);
  - the characters outside those that are drawn blank (BLANK, below): no
    property of Unicode's marks them, so each is listed with the name
    UnicodeData.txt gives it (the script checks the name) and what says
    it is blank: NamesList.txt's note, its block heading, or the name;
  - every code point UnicodeData.txt assigns no character (general category
    Cn: unassigned, and the noncharacters) or a private one (Co): the data
    cannot say how a font draws them, blank included, nor how wide.
Below U+00A0 the escaping has its own rule for controls, so the table starts
there. Surrogates (Cs) are left out: well-formed UTF-8 cannot hold them.

platform/unicode_wide.inc: the code points that a terminal draws two
columns wide, East_Asian_Width W (wide) and F (fullwidth) from
EastAsianWidth.txt.

  scripts/unicode-invisible.py [--data DIR] [--check] [OUTPUT_DIR]

--check compares the tables in OUTPUT_DIR (platform/) with what would be
written and exits 1 when they differ; without the data files it exits 77
(skipped).
"""
import argparse
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_OUTPUT = os.path.join(ROOT, "platform")
FIRST = 0xA0
LAST = 0x10FFFF

# Drawn blank though no property says so: code point, its name in
# UnicodeData.txt, and the source that says it is blank.
BLANK = [
    (0x2800, "BRAILLE PATTERN BLANK", 'NamesList.txt: "imaged as a fixed-width blank in many fonts"'),
    (0x13441, "EGYPTIAN HIEROGLYPH FULL BLANK", 'NamesList.txt heading "Blank and lost signs"'),
    (0x13442, "EGYPTIAN HIEROGLYPH HALF BLANK", 'NamesList.txt heading "Blank and lost signs"'),
    (0x16FE4, "KHITAN SMALL SCRIPT FILLER", "the name: fills an empty place in a block"),
    (0x1D159, "MUSICAL SYMBOL NULL NOTEHEAD", "the name: a notehead that is not drawn"),
]


def code_points(field):
    if ".." in field:
        first, last = field.split("..")
        return range(int(first, 16), int(last, 16) + 1)
    return range(int(field, 16), int(field, 16) + 1)


def property_file(path, wanted):
    """The code points whose value in a `points ; value` file is in `wanted`."""
    points = set()
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            field, name = (part.strip() for part in line.split(";")[:2])
            if name in wanted:
                points.update(code_points(field))
    return points


def unicode_data(path):
    """Each assigned code point's (name, general category)."""
    characters = {}
    range_start = None
    with open(path, encoding="utf-8") as f:
        for line in f:
            fields = line.split(";")
            code, name, category = int(fields[0], 16), fields[1], fields[2]
            if name.endswith(", First>"):
                range_start = code
                continue
            first = range_start if name.endswith(", Last>") else code
            range_start = None
            for p in range(first, code + 1):
                characters[p] = (name, category)
    return characters


def version_of(path):
    with open(path, encoding="utf-8") as f:
        first = f.readline()  # "# DerivedCoreProperties-15.0.0.txt"
    return first.strip("# \n").removeprefix("DerivedCoreProperties-").removesuffix(".txt")


def ranges_of(points):
    ranges = []
    for p in sorted(points):
        if ranges and ranges[-1][1] == p - 1:
            ranges[-1][1] = p
        else:
            ranges.append([p, p])
    return ["{{0x{:04X}, 0x{:04X}}},".format(a, b) for a, b in ranges]


def invisible_table(data, version):
    characters = unicode_data(os.path.join(data, "UnicodeData.txt"))
    for code, name, _ in BLANK:
        if characters.get(code, ("",))[0] != name:
            raise SystemExit("unicode-invisible.py: U+{:04X} is not {} in {}".format(code, name, data))
    points = {p for p, (_, category) in characters.items() if category in ("Cf", "Co")}
    points |= {p for p in range(LAST + 1) if p not in characters}  # Cn
    points |= property_file(os.path.join(data, "DerivedCoreProperties.txt"), {"Default_Ignorable_Code_Point"})
    points |= property_file(os.path.join(data, "PropList.txt"), {"White_Space"}) - {0x20}
    points |= {code for code, _, _ in BLANK}
    points = {p for p in points if p >= FIRST and not 0xD800 <= p <= 0xDFFF}
    lines = [
        "// Generated by scripts/unicode-invisible.py from Unicode " + version + "'s UnicodeData.txt,",
        "// DerivedCoreProperties.txt and PropList.txt: general category Cf,",
        "// Default_Ignorable_Code_Point, White_Space other than U+0020, the",
        "// characters drawn blank outside those ("
        + ", ".join("U+{:04X}".format(code) for code, _, _ in BLANK) + "),",
        "// and the unassigned (Cn) and private-use (Co) code points, from U+00A0",
        "// on. Do not edit; run the script again.",
        "// {first, last} code points, in order, not overlapping.",
    ]
    return "\n".join(lines + ranges_of(points)) + "\n"


def wide_table(data, version):
    points = property_file(os.path.join(data, "EastAsianWidth.txt"), {"W", "F"})
    lines = [
        "// Generated by scripts/unicode-invisible.py from Unicode " + version + "'s EastAsianWidth.txt:",
        "// East_Asian_Width W and F, the characters drawn two columns wide. Do not",
        "// edit; run the script again.",
        "// {first, last} code points, in order, not overlapping.",
    ]
    return "\n".join(lines + ranges_of(points)) + "\n"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--data", default="/usr/share/unicode")
    parser.add_argument("--check", action="store_true")
    parser.add_argument("output", nargs="?", default=DEFAULT_OUTPUT)
    args = parser.parse_args()
    needed = ["UnicodeData.txt", "DerivedCoreProperties.txt", "PropList.txt", "EastAsianWidth.txt"]
    missing = [n for n in needed if not os.path.exists(os.path.join(args.data, n))]
    if missing:
        print("unicode-invisible.py: no " + ", ".join(missing) + " in " + args.data +
              " (Debian's unicode-data package: apt-get install unicode-data)", file=sys.stderr)
        return 77 if args.check else 2
    version = version_of(os.path.join(args.data, "DerivedCoreProperties.txt"))
    tables = {
        "unicode_invisible.inc": invisible_table(args.data, version),
        "unicode_wide.inc": wide_table(args.data, version),
    }
    differ = False
    for name, text in tables.items():
        path = os.path.join(args.output, name)
        if not args.check:
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
            continue
        try:
            with open(path, encoding="utf-8") as f:
                same = f.read() == text
        except FileNotFoundError:
            same = False
        if not same:
            print("unicode-invisible.py: " + path + " differs from Unicode's data in " + args.data +
                  "; run scripts/unicode-invisible.py to write it again", file=sys.stderr)
            differ = True
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())
