#!/usr/bin/env python3
"""Runs one command and writes what it cost to a file: wall seconds, CPU
seconds (user + system) and peak resident memory in KiB. The CPU time is
the kernel's account of the finished child in microseconds (GNU time prints
10 ms steps); the peak memory is GNU time's, which starts the command from
its own small process (a child of this one would start out with Python's
resident pages counted).

    bench/measure.py [--cpu N] OUTFILE COMMAND [ARG...]

--cpu N runs the command on the N-th of the CPUs this process may use
(counted from 0, modulo their number), so that runs to be compared can share
one CPU. Exits with the command's status; its output goes where this one's
goes.
"""

import os
import sys
import time


def main():
    args = sys.argv[1:]
    cpu = None
    if len(args) >= 2 and args[0] == "--cpu":
        if not args[1].isdigit():
            print(f"measure.py: --cpu takes a whole number, not '{args[1]}'", file=sys.stderr)
            return 2
        allowed = sorted(os.sched_getaffinity(0))
        cpu = allowed[int(args[1]) % len(allowed)]
        args = args[2:]
    if len(args) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    out = args[0]
    memory = out + ".rss"
    command = ["/usr/bin/time", "-f", "%M", "-o", memory] + args[1:]
    start = time.perf_counter()
    pid = os.fork()
    if pid == 0:
        try:
            if cpu is not None:
                os.sched_setaffinity(0, {cpu})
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
