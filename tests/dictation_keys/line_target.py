#!/usr/bin/env python3
"""What runs in the terminal the dictation tests type into: it announces its terminal window and logs
each line typed at the terminal, to the path given, one line each:
  ready <window id>
  text <the line>"""
import os
import sys

with open(sys.argv[1], "w", encoding="utf-8", buffering=1) as log:
    log.write("ready %s\n" % os.environ.get("WINDOWID", "0"))
    for line in sys.stdin:
        log.write("text " + line.rstrip("\n") + "\n")
