#!/usr/bin/env python3
"""Writes a C program that prints exactly the bytes of a file and nothing else.

Compiled with `cc -O2 -static`, it is the start-up floor: the least a process
can do to print the same report.
Usage: make_floor.py <captured output> > floor.c
"""
import sys

data = open(sys.argv[1], "rb").read()
rows = [", ".join(str(b) for b in data[i:i + 24]) for i in range(0, len(data), 24)]
print("#include <unistd.h>\n")
print(f"static const unsigned char text[{len(data) + 1}] = {{")
print(",\n".join("  " + row for row in rows) + (",\n  0" if rows else "  0"))
print("};\n")
print(f"""int main(void) {{
  const unsigned char* p = text;
  ssize_t left = {len(data)};
  while (left > 0) {{
    const ssize_t n = write(1, p, (size_t)left);
    if (n <= 0) return 1;
    p += n;
    left -= n;
  }}
  return 0;
}}""")
