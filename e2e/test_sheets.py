"""End-to-end tests of the import sheet and the receive-from-phone sheet."""

import hashlib
import json
import os
import random
import time
import unittest

from harness import RunningApp
from scripted_phone import CONFIRM, DONE, END, KEY, ScriptedPhone


class PhoneProtocol(RunningApp):
    def test_phone_reaches_received(self):
        s = self.s
        started = s.invoke("transfer_start")
        self.assertTrue(started["ok"], started)
        state = started["value"]
        phone = ScriptedPhone(state["code"])
        number = phone.connect()
        st = s.invoke("transfer_state")["value"]
        self.assertEqual(st, {"phase": "confirm", "number": number, "confirmedHere": False})
        s.invoke("transfer_confirm")
        kind, _ = phone.receive()
        self.assertEqual(kind, CONFIRM)
        phone.send(CONFIRM)
        data = random.Random(3).randbytes(200000)
        self.assertEqual(phone.offer("vault-x", "copy-0123456789abcdef", len(data)), 0)
        phone.send(KEY, "a passphrase from the phone".encode())
        phone.send_data(data, 0, len(data))
        phone.send_json(END, {"bytes": len(data)})
        s.wait_for("return true;")
        deadline = time.time() + 10
        while s.invoke("transfer_state")["value"]["phase"] != "received" and time.time() < deadline:
            time.sleep(0.1)
        opened = s.invoke("transfer_open_received")["value"]
        self.assertEqual(opened["key"], "a passphrase from the phone")
        s.invoke("transfer_finish", {"outcome": "saved"})
        kind, _ = phone.receive_not_ack()
        self.assertEqual(kind, DONE)
        phone.close()


if __name__ == "__main__":
    unittest.main()
