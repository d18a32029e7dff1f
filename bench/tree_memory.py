"""Resident memory of a process tree, each physical page counted once.

For every process of the tree, the present pages of every mapping are looked up in
/proc/PID/pagemap (root only: others read the frame numbers as zero) and their frame numbers
are collected into one set; the tree's resident memory is the size of that set times the page
size. A library page that the program and its engine processes share counts once, and pages
shared with programs outside the tree count too, unlike a proportional set size that drifts
with whatever else the machine runs.
"""

import array
import os

PAGE = os.sysconf("SC_PAGE_SIZE")
PRESENT = 1 << 63
PFN_MASK = (1 << 55) - 1


def children_map():
    """Parent pid -> list of child pids, for every process visible now."""
    kids = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        # The command name may hold spaces and parentheses; the fields follow the last ")".
        fields = stat[stat.rindex(")") + 2:].split()
        kids.setdefault(int(fields[1]), []).append(int(entry))
    return kids


def tree(root):
    """The pids of `root` and all of its descendants."""
    kids = children_map()
    out, todo = [], [root]
    while todo:
        pid = todo.pop()
        out.append(pid)
        todo.extend(kids.get(pid, []))
    return out


def process_name(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return "?"


def _mappings_with_rss(pid):
    """(start, end, name) of each mapping that has resident pages, from smaps."""
    ranges = []
    current = None
    with open("/proc/%d/smaps" % pid) as f:
        for line in f:
            head = line.split(None, 1)[0]
            if "-" in head and not head.endswith(":"):
                start, end = head.split("-")
                fields = line.split(None, 5)
                name = fields[5].strip() if len(fields) > 5 else "[anon]"
                current = (int(start, 16), int(end, 16), name)
            elif head == "Rss:" and current is not None:
                if int(line.split()[1]) > 0:
                    ranges.append(current)
                current = None
    return ranges


def frames(pid, by_mapping=None, seen=None):
    """The set of physical frame numbers of the present pages of `pid`. With a dict for
    `by_mapping`, also adds to it, under each mapping's name, the bytes of its pages that are
    not in `seen` (nor in an earlier mapping of this process)."""
    found = set()
    ranges = _mappings_with_rss(pid)
    with open("/proc/%d/pagemap" % pid, "rb", buffering=0) as pagemap:
        for start, end, name in ranges:
            pagemap.seek(start // PAGE * 8)
            data = pagemap.read((end - start) // PAGE * 8)
            entries = array.array("Q")
            entries.frombytes(data[: len(data) // 8 * 8])
            mine = {v & PFN_MASK for v in entries if v & PRESENT}
            if by_mapping is not None:
                fresh = mine - found if seen is None else mine - found - seen
                by_mapping[name] = by_mapping.get(name, 0) + len(fresh) * PAGE
            found |= mine
    return found


def measure(root):
    """Unique resident bytes of the tree under `root`, and per-process figures.

    Returns {"bytes": int, "processes": [{"pid", "name", "bytes_own_unique", "mappings"}...]}
    where bytes_own_unique is the pages of that process that no earlier-listed process of the
    tree has, so the list adds up to the total, and mappings maps each mapping's name (a file,
    or [heap], [anon], [stack]...) to the bytes of that share that lie in it.
    """
    seen = set()
    processes = []
    for pid in tree(root):
        mappings = {}
        try:
            mine = frames(pid, mappings, seen)
        except (OSError, ValueError):
            continue  # ended meanwhile
        if mine and max(mine) == 0:
            raise PermissionError("pagemap gives no frame numbers: run as root")
        new = mine - seen
        seen |= mine
        processes.append({"pid": pid, "name": process_name(pid), "bytes_own_unique": len(new) * PAGE,
                          "mappings": mappings})
    return {"bytes": len(seen) * PAGE, "processes": processes}
