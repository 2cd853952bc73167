"""The screen pyte, a VT emulator written apart from tmux and without SU (CSI S), shows after a
terminal's bytes.

usage: pyte_screen.py COLUMNS ROWS FILE

FILE holds every byte a program sent to its terminal. Prints each row of the final screen, its
trailing blanks dropped, and then "cursor ROW COLUMN" (1-based), all in UTF-8.
"""
import sys

import pyte


def main():
    columns, rows, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    screen = pyte.Screen(columns, rows)
    stream = pyte.ByteStream(screen)
    with open(path, "rb") as terminal_bytes:
        stream.feed(terminal_bytes.read())
    lines = [row.rstrip() for row in screen.display]
    lines.append("cursor %d %d" % (screen.cursor.y + 1, screen.cursor.x + 1))
    sys.stdout.buffer.write(("\n".join(lines) + "\n").encode("utf-8"))


if __name__ == "__main__":
    main()
