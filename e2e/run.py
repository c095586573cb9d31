"""Runs every e2e/test_*.py with unittest; exits non-zero when a test fails."""

import os
import pwd
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

if __name__ == "__main__":
    # A desktop login leaves the keyring unlocked; the program stores its vault key there.
    from harness import unlocked_keyring

    unlocked_keyring()
    print(f"e2e: running as user {pwd.getpwuid(os.getuid()).pw_name} (uid {os.getuid()})", flush=True)
    suite = unittest.defaultTestLoader.discover(HERE, pattern="test_*.py", top_level_dir=HERE)
    if len(sys.argv) > 1:
        suite = unittest.defaultTestLoader.loadTestsFromNames(sys.argv[1:])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)
