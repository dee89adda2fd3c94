#!/usr/bin/env python3
"""Adds number-table headers that tree-sitter's C grammar parses slowly to a tree.

    gen_slow_headers.py <folder> [count (default 6)] [kilobytes (default 150)] [seed (default 139)]

Writes <folder>/libs/libc/locale/table_N.h: a character-set table of
16-bit entries written eight to a line without commas between them (as a
table filled in by a macro that expands to nothing is read without its
expansion). The grammar reads the whole table through its error recovery:
one such header of 150 KB takes about 7 s to parse on one core, where a
table of the same size with commas takes 0.1 s. The same seed gives the
same files.
"""
import os
import random
import sys


def header(rng, name, size):
    guard = name.upper().replace(".", "_")
    lines = [f"#ifndef __LIBS_LIBC_LOCALE_{guard}", f"#define __LIBS_LIBC_LOCALE_{guard}", "",
             "#include <stdint.h>", "", f"static const uint16_t g_{name.split('.')[0]}[] =", "{"]
    body = 0
    while body < size:
        line = "  " + " ".join("0x%04x" % rng.randrange(0x8140, 0xfefe) for _ in range(8))
        lines.append(line)
        body += len(line) + 1
    lines += ["};", "", f"#endif /* __LIBS_LIBC_LOCALE_{guard} */", ""]
    return "\n".join(lines)


def main():
    if len(sys.argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    folder = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 6
    size = (int(sys.argv[3]) if len(sys.argv) > 3 else 150) * 1000
    rng = random.Random(int(sys.argv[4]) if len(sys.argv) > 4 else 139)
    target = os.path.join(folder, "libs", "libc", "locale")
    os.makedirs(target, exist_ok=True)
    for n in range(count):
        name = f"table_{n}.h"
        with open(os.path.join(target, name), "w") as out:
            out.write(header(rng, name, size))
    print(f"{count} headers of about {size // 1000} KB in {target}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
