#!/usr/bin/env python3
"""The power-cut run's checks on the host (scripts/power-cut.sh).

  powercut_check.py image IMAGE WORK MIN_ROWS CUTS [--restart]
      The disk image as the next boot finds it: its ext4 journal replayed on a
      copy, then e2fsck -fn must find it clean; the history must pass
      integrity_check and hold at least MIN_ROWS rows (the rounds the guest saw
      committed); with --restart, /restart (the files the restarted agent left,
      stopped cleanly) must keep the promise of docs/bench-agent.md (CUTS: the
      cuts its files have been through). With VC_SHOW (a site-agent for this
      machine) set, `show` must read each history as the cut left it.
  powercut_check.py replay LOG IMAGE WORK SEED RANDOM
      Replays a dm-log-writes log onto a copy of IMAGE (the disk as it was when
      the log began): the state at every flush and FUA entry, and RANDOM states
      cut after a random entry, each checked as above, with MIN_ROWS the last
      round marked ("round-N") before the state's end.

The last line printed is "key=value" words for the caller; the status is 1 when
a check failed.
"""
import collections
import json
import os
import random
import shutil
import sqlite3
import struct
import subprocess
import sys

WRITE_LOG_MAGIC = 0x6A736677736872
LOG_FLUSH, LOG_FUA, LOG_DISCARD, LOG_MARK = 1, 2, 4, 8


def run(*args):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


def history_rows(db):
    """(integrity, rows as (data_id, type, hex) in seq order)."""
    connection = sqlite3.connect(db)  # read-write: a hot journal is rolled back
    try:
        integrity = ",".join(r[0] for r in connection.execute("PRAGMA integrity_check"))
        tables = [r[0] for r in connection.execute("SELECT name FROM sqlite_master WHERE type = 'table'")]
        if "device_history" not in tables:
            return integrity, []  # cut while the agent made it: no row can be committed yet
        rows = [(d, t, bytes(r).hex()) for d, t, r in connection.execute(
            "SELECT data_id, type, record FROM device_history ORDER BY seq")]
        return integrity, rows
    finally:
        connection.close()


def publish_lines(path):
    """(whole lines as dicts, problems): what the promise allows after a start."""
    problems = []
    if not os.path.exists(path):
        return [], problems
    with open(path, "rb") as file:
        data = file.read()
    lines = []
    for number, raw in enumerate(data.split(b"\n")[:-1], 1):
        if b"\0" in raw:
            problems.append(f"publish line {number} holds a NUL byte")
            continue
        try:
            line = json.loads(raw)
        except ValueError:
            problems.append(f"publish line {number} is no JSON")
            continue
        if not isinstance(line, dict) or not isinstance(line.get("data_id"), int) or \
                not isinstance(line.get("hex"), str):
            problems.append(f"publish line {number} is no record")
            continue
        lines.append(line)
    if data and not data.endswith(b"\n"):
        tail = len(data) - data.rfind(b"\n") - 1
        problems.append(f"the publish file ends in a line without a newline ({tail} bytes)")
    return lines, problems


def torn_end(path):
    """Bytes after the last whole line, and whether NUL bytes are among them."""
    if not os.path.exists(path):
        return 0, False
    with open(path, "rb") as file:
        data = file.read()
    end = data.rfind(b"\n") + 1
    return len(data) - end, b"\0" in data[end:]


def check_promise(folder, cuts):
    """The files a start left after cuts: per data id the rows, in seq order,
    are a subsequence of its lines (data_id, type, hex); a "from_history" line
    stands for one row; the lines no row holds are at most one per cut (the
    round in progress); every line is whole."""
    problems = []
    db = os.path.join(folder, "history.db")
    if not os.path.exists(db):
        return ["the restart left no history"], {}
    integrity, rows = history_rows(db)
    if integrity != "ok":
        problems.append(f"restart history integrity_check: {integrity}")
    lines, line_problems = publish_lines(os.path.join(folder, "published.jsonl"))
    problems += line_problems
    unheld = 0
    stray_from_history = 0
    for data_id in sorted({r[0] for r in rows} | {l["data_id"] for l in lines}):
        want = [r for r in rows if r[0] == data_id]
        have = [l for l in lines if l["data_id"] == data_id]
        matched = 0
        unit_unheld = 0
        for line in have:
            if matched < len(want) and (line["data_id"], line.get("type"), line["hex"]) == want[matched]:
                matched += 1
            else:
                unit_unheld += 1
                stray_from_history += line.get("from_history") is True
        unheld += unit_unheld
        if unit_unheld > cuts:
            problems.append(f"unit {data_id}: {unit_unheld} publish lines no row holds, more than one per "
                            f"unit and cut ({cuts} cuts)")
        if matched < len(want):
            problems.append(f"unit {data_id}: {len(want) - matched} of {len(want)} history rows have no "
                            f"publish line in order (the first: row {matched + 1} of the unit)")
    if stray_from_history:
        problems.append(f"{stray_from_history} from_history lines stand for no row")
    repaired = sum(1 for l in lines if l.get("from_history") is True)
    return problems, {"restart_rows": len(rows), "restart_lines": len(lines), "from_history": repaired,
                      "unheld": unheld}


def show_run(show, db):
    """site-agent show on the history as the cut left it (a hot journal too):
    None when it read it, else what it said."""
    if not show or not os.path.exists(db):
        return None
    shown = run(show, "show", "--history", db, "--last", "all", "--format", "csv")
    return None if shown.returncode == 0 else f"exited {shown.returncode}: {shown.stdout.strip()[-300:]}"


def check_image(image, work, min_rows, restart=False, cuts=0, show=None):
    """Checks one disk image; returns (problems, figures)."""
    problems, figures = [], {}
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    copy = os.path.join(work, "disk.img")
    shutil.copyfile(image, copy)
    # What the next mount does first: the journal replayed (status 1: repaired).
    replayed = run("e2fsck", "-E", "journal_only", "-y", copy)
    if replayed.returncode not in (0, 1):
        problems.append(f"e2fsck journal replay exited {replayed.returncode}: {replayed.stdout.strip()[-300:]}")
    fsck = run("e2fsck", "-fn", copy)
    figures["fs"] = "ok" if fsck.returncode == 0 else f"e2fsck-{fsck.returncode}"
    if fsck.returncode != 0:
        problems.append(f"e2fsck -fn exited {fsck.returncode}: {fsck.stdout.strip()[-400:]}")
    files = os.path.join(work, "files")
    os.makedirs(files)
    dump = run("debugfs", "-R", f"rdump / {files}", copy)
    if dump.returncode != 0:
        problems.append(f"debugfs rdump failed: {dump.stdout.strip()[-300:]}")
    os.remove(copy)
    db = os.path.join(files, "history.db")
    torn, nul = torn_end(os.path.join(files, "published.jsonl"))
    figures["torn"] = torn
    figures["nul"] = int(nul)
    shown = show_run(show, db)
    if os.path.exists(db):
        integrity, rows = history_rows(db)
        figures["integrity"] = "ok" if integrity == "ok" else "FAIL"
        if integrity != "ok":
            problems.append(f"integrity_check: {integrity}")
        figures["rows"] = len(rows)
        # With no row yet (cut while the agent made it) there is nothing to show.
        if shown and rows:
            problems.append(f"site-agent show refused the history as the cut left it: {shown}")
    else:
        figures["rows"] = 0
    if figures["rows"] < min_rows:
        problems.append(f"the history holds {figures['rows']} rows, the guest saw {min_rows} committed")
    if restart:
        restart_problems, restart_figures = check_promise(os.path.join(files, "restart"), cuts)
        problems += restart_problems
        figures.update(restart_figures)
        figures["promise"] = "FAIL" if restart_problems else "ok"
    return problems, figures


def read_log(path):
    """The entries of a dm-log-writes log: (sector, sectors, flags, mark, data offset)."""
    with open(path, "rb") as log:
        magic, version, count, sectorsize = struct.unpack("<QQQI", log.read(28))
        if magic != WRITE_LOG_MAGIC or version != 1:
            raise SystemExit(f"{path}: no dm-log-writes log (magic {magic:#x}, version {version})")
        entries = []
        position = sectorsize  # the entries follow the super's block
        for _ in range(count):
            log.seek(position)
            sector, sectors, flags, data_len = struct.unpack("<QQQQ", log.read(32))
            mark = log.read(data_len).decode("ascii", "replace") if flags & LOG_MARK else ""
            position += sectorsize
            entries.append((sector, sectors, flags, mark, position))
            if not flags & LOG_DISCARD:
                position += sectors * sectorsize
        return sectorsize, entries


def replay(log_path, image, work, seed, random_states):
    sectorsize, entries = read_log(log_path)
    marks = [(i, int(m[6:])) for i, (_, _, f, m, _) in enumerate(entries) if m.startswith("round-")]
    flushes = [i for i, e in enumerate(entries) if e[2] & (LOG_FLUSH | LOG_FUA)]
    chooser = random.Random(seed)
    cuts = set(flushes) | set(chooser.sample(range(len(entries)), min(random_states, len(entries))))
    state = os.path.join(work, "state.img")
    os.makedirs(work, exist_ok=True)
    shutil.copyfile(image, state)
    written = 0
    failed = 0
    checked = 0
    with open(log_path, "rb") as log, open(state, "r+b") as disk:
        for index, (sector, sectors, flags, mark, offset) in enumerate(entries):
            if sectors and not flags & LOG_MARK:
                disk.seek(sector * sectorsize)
                if flags & LOG_DISCARD:
                    disk.write(b"\0" * (sectors * sectorsize))
                else:
                    log.seek(offset)
                    disk.write(log.read(sectors * sectorsize))
                    written += sectors * sectorsize
            if index not in cuts:
                continue
            disk.flush()
            committed = max([n for i, n in marks if i < index], default=0)
            problems, figures = check_image(state, os.path.join(work, "check"), committed,
                                            show=os.environ.get("VC_SHOW"))
            checked += 1
            if problems:
                failed += 1
                kind = "flush" if index in flushes else "prefix"
                print(f"state {index} ({kind}, {committed} rounds marked before it): " + "; ".join(problems))
    # The cost of a round from the first round's mark to the last's: the start
    # (the file system's and the history's creation) left out.
    steady_flushes = steady_bytes = steady_rounds = 0
    if len(marks) >= 2:
        (first, first_round), (last, last_round) = marks[0], marks[-1]
        steady_rounds = last_round - first_round
        steady_flushes = sum(1 for i in flushes if first < i <= last)
        steady_bytes = sum(e[1] * sectorsize for e in entries[first + 1:last + 1]
                           if not e[2] & (LOG_MARK | LOG_DISCARD))
    print(f"replayed states={checked} failed={failed} entries={len(entries)} flushes={len(flushes)} "
          f"bytes={written} rounds={max([n for _, n in marks], default=0)} steady_rounds={steady_rounds} "
          f"steady_flushes={steady_flushes} steady_bytes={steady_bytes}")
    return 1 if failed else 0


def main(argv):
    if len(argv) >= 6 and argv[1] == "image":
        problems, figures = check_image(argv[2], argv[3], int(argv[4]), "--restart" in argv[6:],
                                        int(argv[5]), os.environ.get("VC_SHOW"))
        for problem in problems:
            print(f"problem: {problem}")
        print(" ".join(f"{k}={v}" for k, v in figures.items()))
        return 1 if problems else 0
    if len(argv) == 7 and argv[1] == "replay":
        return replay(argv[2], argv[3], argv[4], int(argv[5]), int(argv[6]))
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
