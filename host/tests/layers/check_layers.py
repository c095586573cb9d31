#!/usr/bin/env python3
"""Checks that the host's folders include one way only.

Each folder under host/src may include from the folders listed for it and
from itself; anything else is a fault. Usage: check_layers [SRC_DIR]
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


def main() -> int:
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else
                        pathlib.Path(__file__).resolve().parents[2] / "src")
    faults = []
    for path in sorted(root.rglob("*")):
        if path.suffix not in {".h", ".cpp", ".in"} or not path.is_file():
            continue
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
    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        print(f"layers: {len(faults)} faults", file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
