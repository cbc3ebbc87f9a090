#!/usr/bin/env python3
"""Writes the seed inputs of fuzz_device_sequence into corpus/device_sequence/.

Input format (read front to back by device_sequence_fuzzer.cpp): one byte per
call, its value modulo 8 choosing the call, then that call's operands:
  0 poll
  1 answer   table (1 byte, modulo 4), length (4 bytes LE), n (1 byte, modulo
             253), n payload bytes after the 4-byte tag the harness writes
  2 failure  modbus_error_ (4 bytes LE)
  3 restore  form (1 byte: odd = 851 bytes), else length (4 bytes LE) and held
             (1 byte); then the cached bytes
  4 restore from a string: form (1 byte: odd = 851), else length (2 bytes LE,
             modulo 1200); then the cached bytes
  5 query    index (4 bytes LE), name length (1 byte, modulo 24), name bytes
  6 age      form (1 byte: odd = 58 + form % 5 seconds), else seconds into
             the past (2 bytes LE, signed)
  7 settings data_id_ (4 bytes LE)
"""
import os
import struct

POLL, ANSWER, FAILURE, RESTORE, RESTORE_STRING, QUERY, AGE, SETTINGS = range(8)
HERE = os.path.dirname(os.path.abspath(__file__))


def answer(table=2, length=70, payload=b""):
    return bytes([ANSWER, table]) + struct.pack("<I", length) + bytes([len(payload)]) + payload


def failure(code=-1):
    return bytes([FAILURE]) + struct.pack("<i", code)


def restore(data=None, length=None, held=0):
    if data is not None:
        return bytes([RESTORE, 1]) + data
    return bytes([RESTORE, 0]) + struct.pack("<i", length) + bytes([held]) + bytes(held)


def restore_string(data=None, length=None):
    if data is not None:
        return bytes([RESTORE_STRING, 1]) + data
    return bytes([RESTORE_STRING, 0]) + struct.pack("<H", length) + bytes(length)


def query(index=0, name=b""):
    return bytes([QUERY]) + struct.pack("<I", index) + bytes([len(name)]) + name


def age(seconds):
    return bytes([AGE, 0]) + struct.pack("<h", seconds)


def settings(data_id):
    return bytes([SETTINGS]) + struct.pack("<I", data_id)


def sweep(blocks=12, table=2, length=70):
    return bytes([POLL]) + b"".join(
        answer(table, length, bytes((b * 7 + i) & 0xFF for i in range(66))) for b in range(blocks))


record = bytes((i * 13) & 0xFF for i in range(851))
seeds = {
    "clean_round": settings(42) + sweep() + query(),
    "failure_then_new_sweep": settings(7) + sweep(5) + failure(-1) + sweep() + query(3, b"x"),
    "cache_then_queries": restore(record) + query() + age(61) + query() + age(-30) + query()
                          + restore(length=850, held=16) + restore_string(length=852),
    "string_cache_mid_sweep": sweep(6) + restore_string(record) + b"".join(
        answer() for _ in range(6)) + query(),
    "stray_answers": answer() + sweep() + answer(0, 0) + answer(3, 100000) + query(),
    "odd_lengths": bytes([POLL]) + b"".join(
        answer(b % 4, [0, 1, 69, 71, 256, 0xFFFFFFFF][b % 6]) for b in range(12)) + query(),
    "refused_caches": restore(length=0) + restore(length=-1, held=0) + restore(length=0x7FFFFFFF, held=200)
                      + restore_string(length=0) + restore_string(length=1199) + query(),
}

out = os.path.join(HERE, "corpus", "device_sequence")
os.makedirs(out, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(out, name + ".bin"), "wb") as f:
        f.write(data)
