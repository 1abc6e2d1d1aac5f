"""A program's process tree as /proc shows it, for the benchmarks that
measure what a run of the program costs (bench/startup, bench/loop_hold)."""
import os


def descendants(pid):
    """`pid` and every process below it."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(ppid, []).append(int(entry))
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out


def memory_kib(pid):
    """The fields of smaps_rollup (Rss, Pss, Private_Dirty, ...) in KiB,
    each summed over the process tree."""
    total = {}
    for p in descendants(pid):
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    parts = line.split()
                    if len(parts) == 3 and parts[2] == "kB":
                        field = parts[0].rstrip(":")
                        total[field] = total.get(field, 0) + int(parts[1])
        except OSError:
            pass
    return total
