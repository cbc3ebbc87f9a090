#!/usr/bin/env python3
"""Writes the seed inputs of fuzz_wire into corpus/wire/: the cases of the line's
own tests, as the harness (wire_fuzzer.cpp) reads them: flags (1: "echo", 2:
adaptive settle, 4: await the owed answers), the stale requests per unit (2 bits
each; bit 6: a read after the short one), then the steps and the unit's reactions, half of the rest each.
"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))

# Reactions: one per request the unit hears.
ANSWER, ANSWER_ALL, SILENT, EXCEPTION, DROP, NOISE, PIECES, GARBLED = 0, 0x19, 2, 3, 4, 5, 6, 7
ECHO, OTHER = 0x40, 0x80


def read(address=1, start=0x10, count=4, wait_ms=2, retry=False):
    kind = ((address - 1) << 3) | ((wait_ms - 2) << 5) | (0x80 if retry else 0)
    code = count - 1 if count <= 4 else count - 1 + 125
    assert count == (1 + code % 4 if code < 128 else 1 + code % 125)
    return [kind, start, code]


LISTEN, REOPEN = [5], [6]


def seed(name, steps, reactions, flags=0, stale=0):
    steps = [b for step in steps for b in step]
    reactions = list(reactions)
    # The harness halves what follows the header: listens pad the steps, prompt
    # answers the reactions.
    steps += [5] * max(0, len(reactions) - len(steps))
    reactions += [ANSWER] * max(0, len(steps) - len(reactions))
    folder = os.path.join(HERE, "corpus", "wire")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as out:
        out.write(bytes([flags, stale] + steps + reactions))


def main():
    # The first read after the open is proved; nothing stale is filed.
    seed("first_read_proved", [read(count=35), read(count=35)], [])
    seed("stale_read_of_the_blocks_length", [read(count=4), read(count=4)], [ANSWER_ALL], stale=0x01)
    seed("stale_reads_and_a_short_one", [read(count=4), read(count=3)], [ANSWER_ALL], stale=0x03)
    # An older proof of the proof's length answers it: the proof's own matches nothing.
    seed("stale_proof_of_the_proofs_length", [read(count=3), read(count=3), read(count=3)],
         [ANSWER_ALL], stale=0x01 | 0x04)
    # The process before left a proof of one register and a read of the block owed
    # (unit 1: 2 stale, the short one first; unit 3, never read, owes a short one):
    # the first proof takes the owed proof's answer, the owed read's is taken for
    # nothing, and the second proof finds the list.
    seed("an_owed_proof_and_read_of_the_process_before", [read(count=38)] * 4, [ANSWER] * 12,
         stale=0x40 | 0x30 | 0x02)
    # Late answers: a silent unit catches up at a later request, alone or beside another.
    seed("late_answers_caught_up",
         [read(count=2), read(count=2), read(count=2), read(count=3), read(count=1)],
         [ANSWER, SILENT, SILENT, ANSWER_ALL, ANSWER, ANSWER, ANSWER])
    seed("late_beside_a_prompt_unit",
         [read(1, count=4), read(2, count=4), read(1, count=4), read(2, count=4), LISTEN],
         [ANSWER, SILENT, ANSWER, ANSWER | OTHER, ANSWER, ANSWER], flags=2)
    seed("retry_answered_late",
         [read(count=4), read(count=4, wait_ms=2), read(retry=True, count=4), read(count=4)],
         [ANSWER, ANSWER, SILENT, ANSWER_ALL, ANSWER, ANSWER])
    # Drops, exceptions, garbled and cut answers.
    seed("dropped_then_answered", [read(count=4), read(count=4), read(count=2)],
         [ANSWER, SILENT, DROP, ANSWER, ANSWER])
    seed("exceptions", [read(count=4), read(count=4), read(count=4)],
         [ANSWER, EXCEPTION, ANSWER, EXCEPTION | 0x08, ANSWER])
    seed("garbled_and_cut", [read(count=4), read(count=4), read(count=4), read(count=4)],
         [ANSWER, GARBLED | 0x08, ANSWER, GARBLED, ANSWER, ANSWER], flags=2)
    # A real line's faults: echo with and without the key, noise, pieces.
    seed("echo_key", [read(count=4), read(count=35)], [ECHO, ECHO, ECHO | PIECES, ECHO], flags=1)
    seed("echo_without_key", [read(count=4), read(count=4)], [ECHO, ANSWER, ANSWER])
    seed("noise_and_pieces", [read(count=4), read(count=35), read(count=125)],
         [NOISE | 0x38, PIECES | 0x08, NOISE | 0x10, PIECES, PIECES | 0x18, ANSWER])
    # A reopen makes the unit unknown again; a stop takes what is owed off the line.
    seed("reopen", [read(count=4), REOPEN, read(count=4), read(count=4)],
         [ANSWER, SILENT, ANSWER_ALL, ANSWER, ANSWER])
    seed("stop_awaits_owed", [read(count=4), read(count=3), read(2, count=4)],
         [ANSWER, ANSWER, SILENT, ANSWER, SILENT], flags=4)


if __name__ == "__main__":
    main()
