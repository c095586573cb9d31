#!/usr/bin/env python3
"""Checks that the host's folders include one way only.

Each folder under host/src may include from the folders listed for it and
from itself; anything else is a fault. Files may not include each other,
directly or round a longer loop: a header and its .cpp count as one unit.
Usage: check_layers [SRC_DIR]
"""
import pathlib
import re
import sys

# Lowest first. The wiring and the test host sit on top and may include anything.
ALLOWED = {
    "support": {"support"},
    "core": {"support", "core", "generated"},
    "vault": {"support", "core", "vault", "generated"},
    "phone": {"support", "core", "vault", "phone", "generated"},
    "app": {"support", "core", "vault", "phone", "app", "generated"},
    "embedded": {"support", "core", "generated"},
    "shell": {"support", "core", "vault", "phone", "app", "shell", "generated"},
    "wiring": None,
    "testhost": None,
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/')
PROJECT_INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def unit_of(relative: pathlib.PurePath) -> str:
    return relative.with_suffix("").as_posix()


def include_loops(root: pathlib.Path, files: list) -> list:
    """Each group of units that reach one another through includes (Tarjan)."""
    edges = {}
    for path in files:
        unit = unit_of(path.relative_to(root))
        targets = edges.setdefault(unit, set())
        for line in path.read_text(errors="replace").splitlines():
            m = PROJECT_INCLUDE.match(line)
            if m and (root / m.group(1)).is_file():
                target = unit_of(pathlib.PurePath(m.group(1)))
                if target != unit:
                    targets.add(target)
    index, low, stack, on_stack, groups = {}, {}, [], set(), []

    def visit(unit: str) -> None:
        index[unit] = low[unit] = len(index)
        stack.append(unit)
        on_stack.add(unit)
        for target in sorted(edges.get(unit, ())):
            if target not in index:
                visit(target)
                low[unit] = min(low[unit], low[target])
            elif target in on_stack:
                low[unit] = min(low[unit], index[target])
        if low[unit] == index[unit]:
            group = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                group.append(member)
                if member == unit:
                    break
            if len(group) > 1:
                groups.append(sorted(group))

    for unit in sorted(edges):
        if unit not in index:
            visit(unit)
    return groups


def main() -> int:
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else
                        pathlib.Path(__file__).resolve().parents[2] / "src")
    faults = []
    files = [p for p in sorted(root.rglob("*")) if p.suffix in {".h", ".cpp", ".in"} and p.is_file()]
    for path in files:
        folder = path.relative_to(root).parts[0]
        if folder not in ALLOWED:
            faults.append(f"{path}: folder {folder}/ has no place in the layers")
            continue
        allowed = ALLOWED[folder]
        if allowed is None:
            continue
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            m = INCLUDE.match(line)
            if m and m.group(1) not in allowed:
                faults.append(f"{path}:{number}: {folder}/ may not include {m.group(1)}/")
    for group in include_loops(root, files):
        faults.append(f"{root}: include loop: {' -> '.join(group)}")
    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        print(f"layers: {len(faults)} faults", file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
