#!/usr/bin/env python3
"""Writes the seed inputs of the bench agent's fuzz targets into corpus/<target>/.

site_config: configuration files as an integrator writes them (the input is the
file's text). publish_file and history_restore read their input front to back,
little endian, as their harnesses describe:
  publish_file     flags (1: urgent, 2: restored), type (4), data_id (4), record
                   length (2, modulo 1024), record bytes, time length (1, modulo
                   40) and one byte per character, torn length (2), left length
                   (2, modulo 4096) and the bytes an earlier run left in the file
  history_restore  the unit's data id (4), rows (1, modulo 3, plus 1), per row:
                   form (1: 1 other data id (4) follows, 2 other type (4) follows,
                   4 any length (2, modulo 2048) instead of the record's 851, 8 the
                   record id left as given, 16 written by another program), the
                   time length (1, modulo 32) and its bytes, the record bytes; for
                   16 the kinds of the type, time and record values (3 bytes: null,
                   integer, real, text, blob) and a number (8)
"""
import json
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
RECORD = 851


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as out:
        out.write(data)


def config(doc):
    return json.dumps(doc, indent=2).encode() + b"\n"


def line(**keys):
    entry = {"name": "bench", "port": "/dev/ttyUSB0"}
    entry.update(keys)
    return entry


def unit(**keys):
    entry = {"line": "bench", "address": 1, "data_id": 1001}
    entry.update(keys)
    return entry


def site_config():
    write("site_config", "smallest.json", config({"lines": [line()], "units": [unit()]}))
    write("site_config", "every_key.json", config({
        "lines": [line(baud=19200, parity="even", data_bits=8, stop_bits=2, response_timeout_ms=300,
                       byte_timeout_ms=0, pause_ms=10, rs485=True, echo=True, retries=3,
                       adaptive_timeout=False, answer_time_check=False)],
        "units": [unit(interval_ms=2000, backoff_max_ms=120000, settings={"a": 1})],
        "history_journal": "delete"}))
    write("site_config", "two_lines.json", config({
        "lines": [line(answer_time_check="auto"), line(name="east", port="/dev/ttyUSB1")],
        "units": [unit(), unit(line="east", address=1, data_id=1002),
                  unit(address=2, data_id=1003, interval_ms=90000000)]}))
    write("site_config", "wrong_keys.json", config({
        "lines": [line(baud=9601, parity="mark", retries=11, rs485="yes", echo=1,
                       answer_time_check="on"), line()],
        "units": [unit(address=0, data_id=-1, backoff_max_ms=10), unit(line="nowhere"), 7],
        "history_journal": "fast", "extra": None}))
    write("site_config", "comments.json",
          b'// bench\n{"lines": [{"name": "a", "port": "/dev/ttyS0"}], /* one */\n'
          b' "units": [{"line": "a", "address": 247, "data_id": 4294967295, "interval_ms": 3.0}]}\n')
    # Found by the fuzzer: a wrong top-level key was not named after the origin's ": ".
    write("site_config", "history_journal_empty.json", config({
        "lines": [line()], "units": [unit()], "history_journal": ""}))
    write("site_config", "torn.json", b'{"lines": [{"name": "a", "port": "/dev/ttyS0"}], "units": [{"li')


def publish_input(record, flags=0, type_=5314, data_id=1001, time="2025-03-14T09:26:53+01:00",
                  torn=0, left=b""):
    return (bytes([flags]) + struct.pack("<iIH", type_, data_id, len(record)) + record +
            bytes([len(time)]) + bytes(ord(c) - 0x20 for c in time) +
            struct.pack("<HH", torn, len(left)) + left)


def publish_file():
    record = struct.pack("<I", 1001) + bytes(range(256)) * 3 + bytes(RECORD - 4 - 768)
    old = b'{"data_id":1001,"hex":"e903","length":2,"time":"t","type":5314,"urgent":false}\n'
    write("publish_file", "empty_file.bin", publish_input(record[:16]))
    write("publish_file", "whole_lines.bin", publish_input(record, flags=1, left=old * 2))
    write("publish_file", "torn_tail.bin", publish_input(record, flags=2, torn=40, left=old + old[:30]))
    write("publish_file", "no_newline.bin", publish_input(b"", left=b"\x00\xff garbage"))


def history_row(record, form=0, data_id=None, type_=None, time="2025-03-14T09:26:53+01:00",
                kinds=(1, 3, 4), number=0):
    data = bytes([form])
    if form & 1:
        data += struct.pack("<I", data_id)
    if form & 2:
        data += struct.pack("<i", type_)
    data += bytes([len(time)]) + time.encode()
    if form & 4:
        data += struct.pack("<H", len(record))
    data += record
    if form & 16:
        data += bytes(kinds) + struct.pack("<q", number)
    return data


def history_restore():
    unit_id = struct.pack("<I", 1001)
    record = unit_id + bytes((i * 7) & 0xFF for i in range(RECORD - 4))
    write("history_restore", "own_row.bin", unit_id + bytes([0]) + history_row(record))
    write("history_restore", "rows_of_two_units.bin", unit_id + bytes([2]) +
          history_row(record) + history_row(record, form=1, data_id=1002) + history_row(record))
    write("history_restore", "other_type.bin", unit_id + bytes([0]) +
          history_row(record, form=2, type_=5315))
    write("history_restore", "short_row.bin", unit_id + bytes([1]) + history_row(record) +
          history_row(record[:3], form=4))
    write("history_restore", "foreign_id.bin", unit_id + bytes([0]) +
          history_row(struct.pack("<I", 7) + record[4:], form=8))
    # Found by the fuzzer: a time with a NUL byte came back cut.
    write("history_restore", "time_with_nul.bin", unit_id + bytes([0]) +
          history_row(record, time="2025-03-14T09:26:53+\x0001:00"))
    write("history_restore", "other_writer.bin", unit_id + bytes([1]) + history_row(record) +
          history_row(record, form=16, kinds=(3, 1, 3), number=1 << 40))


if __name__ == "__main__":
    site_config()
    publish_file()
    history_restore()
