"""Runs every e2e/test_*.py with unittest; exits non-zero when a test fails."""

import os
import pwd
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

class ResultWithLogs(unittest.TextTestResult):
    """On a failure, also prints the end of each driver log opened since the test (or its class) began:
    the program's own output is there, and the log is gone with the profile otherwise."""

    TAIL_LINES = 40

    def startTest(self, test):
        from harness import DRIVER_LOGS

        super().startTest(test)
        if type(test) is not getattr(self, "_log_class", None):
            self._log_class, self._log_start = type(test), len(DRIVER_LOGS)

    def _print_logs(self):
        from harness import DRIVER_LOGS

        for path in DRIVER_LOGS[getattr(self, "_log_start", 0):]:
            try:
                with open(path, "rb") as f:
                    lines = f.read().decode(errors="replace").splitlines()[-self.TAIL_LINES:]
            except OSError:
                continue
            self.stream.writeln(f"--- end of {path} ---")
            for line in lines:
                self.stream.writeln("    " + line)
        self.stream.flush()

    def addError(self, test, err):
        super().addError(test, err)
        self._print_logs()

    def addFailure(self, test, err):
        super().addFailure(test, err)
        self._print_logs()


if __name__ == "__main__":
    # A desktop login leaves the keyring unlocked; the program stores its vault key there.
    from harness import unlocked_keyring

    unlocked_keyring()
    print(f"e2e: running as user {pwd.getpwuid(os.getuid()).pw_name} (uid {os.getuid()})", flush=True)
    suite = unittest.defaultTestLoader.discover(HERE, pattern="test_*.py", top_level_dir=HERE)
    if len(sys.argv) > 1:
        suite = unittest.defaultTestLoader.loadTestsFromNames(sys.argv[1:])
    result = unittest.TextTestRunner(verbosity=2, resultclass=ResultWithLogs).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)
