#!/usr/bin/env python3
"""Runs one command and writes what it cost to a file: wall seconds, CPU
seconds (user + system) and peak resident memory in KiB. The CPU time is
the kernel's account of the finished child in microseconds (GNU time prints
10 ms steps); the peak memory is GNU time's, which starts the command from
its own small process (a child of this one would start out with Python's
resident pages counted).

    bench/measure.py OUTFILE COMMAND [ARG...]

Exits with the command's status; its output goes where this one's goes.
"""

import os
import sys
import time


def main():
    if len(sys.argv) < 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    out = sys.argv[1]
    memory = out + ".rss"
    command = ["/usr/bin/time", "-f", "%M", "-o", memory] + sys.argv[2:]
    start = time.perf_counter()
    pid = os.fork()
    if pid == 0:
        try:
            os.execvp(command[0], command)
        finally:
            os._exit(127)
    _, status, usage = os.wait4(pid, 0)
    wall = time.perf_counter() - start
    with open(memory) as f:
        lines = f.read().split()
    os.remove(memory)
    rss = lines[-1] if lines else "0"
    with open(out, "w") as f:
        f.write(f"{wall:.4f} {usage.ru_utime + usage.ru_stime:.4f} {rss}\n")
    return os.waitstatus_to_exitcode(status) if hasattr(os, "waitstatus_to_exitcode") else status >> 8


if __name__ == "__main__":
    sys.exit(main())
