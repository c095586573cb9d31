"""A program's processes (it and every descendant: the engine's web and network processes) and the
CPU-seconds they use, which a loaded machine moves less than wall time."""

import os

TICKS = os.sysconf("SC_CLK_TCK")


def tree(pid):
    """The process and all its descendants."""
    out = [pid]
    try:
        for tid in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{tid}/children") as f:
                for child in f.read().split():
                    out += tree(int(child))
    except OSError:
        pass
    return out


def stat_fields(pid):
    """The fields of /proc/PID/stat after the command name (state first), or None once it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            text = f.read()
    except OSError:
        return None
    # The command name is in parentheses and may hold spaces.
    return text[text.rindex(")") + 2:].split()


def is_running(pid):
    """Whether `pid` still runs: a process that has ended, or is ending (a zombie), holds no memory."""
    fields = stat_fields(pid)
    return fields is not None and fields[0] not in ("Z", "X")


def cpu_seconds(pid):
    """User and system CPU-seconds the process has used so far (0 once it is gone)."""
    fields = stat_fields(pid)
    if fields is None:
        return 0.0
    return (int(fields[11]) + int(fields[12])) / TICKS


def cpu_by_process(pids):
    """CPU-seconds so far of each process, by pid."""
    return {pid: cpu_seconds(pid) for pid in pids}


def cpu_used(before, pids):
    """CPU-seconds the processes used since `before` (a cpu_by_process answer); a process started
    since then counts from nothing."""
    return sum(cpu_seconds(pid) - before.get(pid, 0.0) for pid in pids)
