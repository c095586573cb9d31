#!/usr/bin/env python3
"""Checks that only host/src/support/ makes raw file, socket and random calls.

Everything else opens, reads, writes, flushes, renames, removes, lists and
talks to sockets through the helpers in support/ (descriptor owners, EINTR
handled once, errors kept as errno), and takes random bytes from
support/random. A call written `::name(` with a name below, or one of the
unmistakable names without the `::`, is a fault outside support/.
Usage: check_raw_calls [SRC_DIR]
"""
import pathlib
import re
import sys

# File, directory and socket calls of the C library and the kernel.
QUALIFIED = {
    "open", "openat", "creat", "close", "read", "readv", "pread", "write", "writev", "pwrite",
    "fsync", "fdatasync", "sync_file_range", "ftruncate", "truncate", "copy_file_range", "sendfile",
    "fchmod", "chmod", "mkdir", "mkdirat", "rmdir", "mkdtemp", "mkstemp",
    "rename", "renameat", "renameat2", "unlink", "unlinkat", "link", "linkat", "symlink",
    "stat", "fstat", "lstat", "fstatat", "statx", "readlink", "realpath",
    "opendir", "fdopendir", "readdir", "closedir", "dup", "dup2", "dup3", "fcntl",
    "socket", "bind", "listen", "accept", "accept4", "connect", "recv", "recvfrom", "recvmsg",
    "send", "sendto", "sendmsg", "poll", "ppoll", "select", "epoll_wait", "shutdown",
    "setsockopt", "getsockopt", "getsockname", "mmap", "munmap", "madvise", "msync",
    "getrandom", "rand", "srand", "random",
}
# Names no member function of ours shares: a fault with or without the `::`.
BARE = {
    "openat", "pread", "pwrite", "fsync", "fdatasync", "sync_file_range", "ftruncate", "copy_file_range",
    "fchmod", "mkdtemp", "mkstemp", "unlinkat", "renameat", "fstatat", "lstat", "fdopendir", "readdir",
    "closedir", "opendir", "accept4", "recvmsg", "sendmsg", "setsockopt", "getsockopt", "getsockname",
    "mmap", "munmap", "madvise", "msync",
    "getrandom", "RAND_bytes", "RAND_priv_bytes", "arc4random", "arc4random_buf", "randombytes_buf",
}
CALL = re.compile(r"(?<![\w.>])(::)?\s*([A-Za-z_]\w*)\s*\(")
RANDOM_TYPES = re.compile(r"std::(random_device|mt19937|mt19937_64|default_random_engine)\b|/dev/u?random")


def code_of(line: str) -> str:
    """The line without its // comment and string literals."""
    line = re.sub(r'"(\\.|[^"\\])*"', '""', line)
    return line.split("//", 1)[0]


def main() -> int:
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else
                        pathlib.Path(__file__).resolve().parents[2] / "src")
    faults = []
    for path in sorted(root.rglob("*")):
        if path.suffix not in {".h", ".cpp"} or not path.is_file():
            continue
        if path.relative_to(root).parts[0] == "support":
            continue
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            code = code_of(line)
            for m in CALL.finditer(code):
                qualified, name = m.group(1) is not None, m.group(2)
                if (qualified and name in QUALIFIED) or name in BARE:
                    faults.append(f"{path}:{number}: {name}() outside support/")
            if RANDOM_TYPES.search(code):
                faults.append(f"{path}:{number}: a random source outside support/random")
    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        print(f"raw calls: {len(faults)} faults", file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
