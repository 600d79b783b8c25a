#!/usr/bin/env python3
"""Replays what a program wrote to a terminal and prints the screen it left:
one line per row, as a user would read it afterwards. Knows the controls
vmc-update uses: CR, LF, cursor up (ESC [ n A), erase line (ESC [ K) and
erase to the end of the screen (ESC [ J).
    screen.py TYPESCRIPT"""
import re
import sys

data = open(sys.argv[1], "rb").read().decode("latin-1")
rows, row, col = [""], 0, 0
for token in re.findall(r"\x1b\[(\d*)([AKJ])|(\r\n|\r|\n)|([^\x1b\r\n]+)|\x1b", data):
    count, control, line_end, text = token
    if control == "A":
        row = max(0, row - int(count or 1))
    elif control == "K":
        rows[row] = rows[row][:col]
    elif control == "J":
        rows[row] = rows[row][:col]
        del rows[row + 1:]
    elif line_end:
        if line_end != "\n":  # script turns LF into CR LF
            col = 0
        if line_end != "\r":
            row += 1
            col = 0
            if row == len(rows):
                rows.append("")
    elif text:
        current = rows[row].ljust(col)
        rows[row] = current[:col] + text + current[col + len(text):]
        col += len(text)
while rows and rows[-1] == "":
    rows.pop()
print("\n".join(rows))
