#!/usr/bin/env python3
"""The power-cut run's checker (scripts/vc/powercut_check.py) on small fixtures:
the restart's promise check must refuse each way a publish file can break it,
and the write-log reader must find the entries, marks and data where the
kernel's log-writes target puts them."""
import json
import os
import sqlite3
import struct
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "vc"))
import powercut_check  # noqa: E402

SCHEMA = """CREATE TABLE device_history (seq INTEGER PRIMARY KEY AUTOINCREMENT, data_id INTEGER NOT NULL,
            type INTEGER NOT NULL, time TEXT NOT NULL, record BLOB NOT NULL)"""


def line(data_id, hex_, **extra):
    return json.dumps({"data_id": data_id, "hex": hex_, "type": 5314, **extra}).encode() + b"\n"


class PromiseTest(unittest.TestCase):
    rows = [(1001, "aa"), (1002, "bb"), (1001, "cc")]

    def check(self, publish, cuts=1):
        with tempfile.TemporaryDirectory() as folder:
            db = sqlite3.connect(os.path.join(folder, "history.db"))
            db.execute(SCHEMA)
            db.executemany("INSERT INTO device_history (data_id, type, time, record) VALUES (?, 5314, 't', ?)",
                           [(d, bytes.fromhex(h)) for d, h in self.rows])
            db.commit()
            db.close()
            with open(os.path.join(folder, "published.jsonl"), "wb") as out:
                out.write(publish)
            return powercut_check.check_promise(folder, cuts)

    def test_cases(self):
        whole = line(1001, "aa") + line(1002, "bb") + line(1001, "cc")
        cases = [
            ("every row in order", whole, 1, None),
            ("a row appended by the repair", line(1001, "aa") + line(1002, "bb") +
             line(1001, "cc", from_history=True), 1, None),
            ("the round in progress, published, not stored", whole + line(1001, "dd"), 1, None),
            ("a row missing", line(1001, "aa") + line(1002, "bb"), 1, "have no publish line"),
            ("a unit's rows out of order", line(1001, "cc") + line(1002, "bb") + line(1001, "aa"), 1,
             "have no publish line"),
            ("a torn end", whole + b'{"data_id":10', 1, "without a newline"),
            ("NUL bytes", whole + b"\0\0\0\n", 1, "NUL byte"),
            ("a from_history line of no row", whole + line(1001, "ee", from_history=True), 1,
             "stand for no row"),
            ("more unheld lines than cuts", whole + line(1001, "dd") + line(1001, "ee"), 1,
             "more than one per unit and cut"),
            ("two cuts, two unheld lines", line(1001, "dd") + whole + line(1001, "ee"), 2, None),
        ]
        for name, publish, cuts, expected in cases:
            with self.subTest(name):
                problems, figures = self.check(publish, cuts)
                if expected is None:
                    self.assertEqual(problems, [])
                    self.assertEqual(figures["restart_rows"], 3)
                else:
                    self.assertTrue(any(expected in p for p in problems), problems)


class WriteLogTest(unittest.TestCase):
    def test_entries_marks_and_data(self):
        sector = 512
        entries = [(8, 1, 0, b"", b"A" * 512), (0, 0, 1, b"", b""), (0, 0, 8, b"round-1", b""),
                   (16, 2, 2, b"", b"B" * 1024), (4, 2, 4, b"", b"")]
        body = b""
        for where, count, flags, mark, data in entries:
            head = struct.pack("<QQQQ", where, count, flags, len(mark)) + mark
            body += head.ljust(sector, b"\0") + data
        super_block = struct.pack("<QQQI", powercut_check.WRITE_LOG_MAGIC, 1, len(entries), sector)
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "log")
            with open(path, "wb") as out:
                out.write(super_block.ljust(sector, b"\0") + body)
            size, read = powercut_check.read_log(path)
            self.assertEqual(size, sector)
            self.assertEqual([(e[0], e[1], e[2], e[3]) for e in read],
                             [(8, 1, 0, ""), (0, 0, 1, ""), (0, 0, 8, "round-1"), (16, 2, 2, ""), (4, 2, 4, "")])
            with open(path, "rb") as log:
                log.seek(read[0][4])
                self.assertEqual(log.read(512), b"A" * 512)
                log.seek(read[3][4])  # after a mark's block, which holds no data
                self.assertEqual(log.read(1024), b"B" * 1024)

    def test_refuses_another_file(self):
        with tempfile.NamedTemporaryFile() as other:
            other.write(b"\0" * 1024)
            other.flush()
            with self.assertRaises(SystemExit):
                powercut_check.read_log(other.name)


if __name__ == "__main__":
    unittest.main()
