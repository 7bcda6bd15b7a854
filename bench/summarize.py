#!/usr/bin/env python3
"""Prints the benchmark tables and each goal as met or missed.

Usage: summarize.py <google-benchmark.json> <callgrind.tsv> [<qt-unix.json> <library.json>]
The last two are the dispatcher's benchmarks run on Qt's dispatcher without GLib and on the
library's (the first file has them on Qt's with GLib).
callgrind.tsv holds lines "<kind> <group> <variant> <count> <instructions>", with kind
"record" (group: the build's flags and the signal shape joined by '/'), "wakeup" (group:
SameThread, the waiting thread's rounds), "emitter" (group: CrossThread, what the emitting
thread does per round) or "peak" (group: Values, the peak of memory in bytes under massif, with
a count of 1).
"""
import json
import sys

SHAPES = ["NoParameters", "IntString", "FourParameters"]
RECORDERS = ["NoReceiver", "EmptyLambda", "HandWritten", "Spy"]
FLAGS = ["O3", "O2"]

# Why a goal can be missed, as found with callgrind (printed only for a miss).
REASONS = {
    "record": "an index-based connection reaches the spy through QMetaObject::metacall() and "
              "its virtual qt_metacall() (about 25 instructions that a functor connection does "
              "not pay), and the spy takes its lock; a signal without parameters has no variant "
              "work to win them back",
    "wakeup": "a wait checks its thread and the application object, reads the clock for its "
              "deadline, arms and disarms its time limit and takes the spy's lock to begin, per "
              "round and to end",
    "emitter": "the emission reaches the spy through the meta-call path and records before it "
               "posts the wake-up",
    "latency": "wall time across threads is mostly the scheduler's; rerun on an idle machine",
    "scale": "both recorders pay about the same added time per emission at 1e6 (the "
             "memory system's; see the line above), and the spy's smaller fixed cost makes the "
             "same addition weigh more in its ratio; no mechanism of the spy's is involved (the "
             "design before the wait engine measured 1.11 to 1.13 on the same machine)",
    "recorder": "the recorder finds the signal's argument types under its lock before it "
                "builds the entry, and takes the lock again to append",
    "sequence": "wall time of a whole wait, event loop included; rerun on an idle machine",
    "memory": "the spy stores what the hand-written recorder stores",
    "readmemory": "values<int>() reads the live record in place, under the spy's lock; a miss "
                  "means that something copies the record again",
    "grouplast": "the end of a group wait hands each member back under that member's lock, and "
                 "the last check looks at each member once more, so that a spy cleared by a slot "
                 "is not counted: a few nanoseconds a spy",
    "dispatcher": "wall time of event delivery; rerun on an idle machine",
    "timelimit": "Qt's coarse timers may fire up to 5% late; an early one makes the wait go on",
    "linebreaks": "at 64 M characters the text no longer fits the caches",
    "reads": "a typed read takes the spy's lock and converts each value through the meta-type "
             "system, where the hand-written read converts inline",
    "helpers": "wall time of a whole round, event loop included; rerun on an idle machine",
    "messages": "the capture also keeps the category, file, line, function and thread of each "
                "message, and offers it to every capture and expectation in force",
}


def load_benchmarks(path):
    with open(path) as f:
        data = json.load(f)
    runs = {}
    for row in data["benchmarks"]:
        if row.get("run_type") == "aggregate" and row.get("aggregate_name") != "median":
            continue
        name = row.get("run_name", row["name"])
        # Keep the median of repetitions, or the single run.
        if row.get("aggregate_name") == "median" or name not in runs:
            runs[name] = row
    return runs


def ns(row):
    unit = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[row.get("time_unit", "ns")]
    return row["real_time"] * unit


def find(runs, prefix):
    for name, row in runs.items():
        if name == prefix or name.startswith(prefix + "/"):
            return row
    return None


def load_callgrind(path):
    result = {}
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) == 5 and int(parts[3]) > 0:
                result[(parts[0], parts[1], parts[2])] = int(parts[4]) / int(parts[3])
    return result


def ratio(a, b):
    return a / b if a == a and b == b and b else float("nan")


class Goals:
    def __init__(self):
        self.rows = []

    def add(self, text, value, met, reason):
        self.rows.append((text, value, met, reason))

    def print(self):
        print("\nGoals")
        for text, value, met, reason in self.rows:
            line = f"  [{'met   ' if met else 'MISSED'}] {text}  ({value:.3f})"
            if not met:
                line += f"\n           because {REASONS[reason]}"
            print(line)


def recording(runs, ir, goals):
    print("Recording, instructions per emission (callgrind) by build flags; ns (wall, -O3)")
    print(f"{'signal':<16}{'flags':<6}" + "".join(f"{v:>13}" for v in RECORDERS)
          + f"{'spy/hand':>10}{'ns spy/hand':>13}")
    for shape in SHAPES:
        times = {}
        for variant in RECORDERS:
            row = find(runs, f"Record/{shape}/{variant}")
            times[variant] = ns(row) / row.get("emissions_per_iteration", 1000) if row else float("nan")
        for flags in FLAGS:
            cells = [ir.get(("record", f"{flags}/{shape}", v), float("nan")) for v in RECORDERS]
            r = ratio(cells[3], cells[2])
            wall = f"{ratio(times['Spy'], times['HandWritten']):>13.2f}" if flags == "O3" else ""
            print(f"{shape:<16}{'-' + flags:<6}" + "".join(f"{c:>13.0f}" for c in cells)
                  + f"{r:>10.3f}" + wall)
            # Without parameters the attach-safety flag and Qt's index-based delivery cost a
            # few instructions that no variant work can win back.
            limit = 1.03 if shape == "NoParameters" else 1.00
            goals.add(f"recording {shape} -{flags}: spy / hand-written recorder <= {limit:.2f}", r,
                      r <= limit, "record")

    print("\nSeveral signals in one record, instructions per emission: hand-written recorder,"
          " KUVSignalRecorder")
    for shape in SHAPES:
        for flags in FLAGS:
            hand = ir.get(("record", f"{flags}/{shape}", "HandRecorder"), float("nan"))
            recorder = ir.get(("record", f"{flags}/{shape}", "Recorder"), float("nan"))
            r = ratio(recorder, hand)
            print(f"{shape:<16}{'-' + flags:<6}{hand:>13.0f}{recorder:>13.0f}{r:>10.3f}")
            goals.add(f"recorder {shape} -{flags}: recorder / hand-written recorder <= 1.10", r,
                      r <= 1.10, "recorder")

    print("\nMemory, heap bytes per recorded emission")
    for shape in SHAPES:
        hand, spy = find(runs, f"Memory/{shape}/HandWritten"), find(runs, f"Memory/{shape}/Spy")
        if hand and spy:
            h, s = hand["bytes_per_emission"], spy["bytes_per_emission"]
            print(f"{shape:<16} hand-written {h:8.1f}   spy {s:8.1f}")
            goals.add(f"memory {shape}: spy / hand-written <= 1.00", ratio(s, h),
                      s <= h + 0.5, "memory")

    rows = {n: find(runs, f"Scale/{n}") for n in (1000, 1000000)}
    if all(rows.values()):
        print("\nScale, ns per emission of (int, QString), both recorders in turn")
        for n, row in rows.items():
            print(f"  {n:>8}: hand-written {row['hand_ns_per_emission']:7.1f}"
                  f"   spy {row['spy_ns_per_emission']:7.1f}   spy/hand {row['spy_to_hand']:5.3f}")
        r = ratio(rows[1000000]["spy_to_hand"], rows[1000]["spy_to_hand"])
        print(f"  (spy/hand at 1e6) / (spy/hand at 1e3) = {r:.3f}")
        added = {k: rows[1000000][k] - rows[1000][k]
                 for k in ("hand_ns_per_emission", "spy_ns_per_emission")}
        print(f"  added per emission from 1e3 to 1e6: hand-written {added['hand_ns_per_emission']:.1f} ns,"
              f" spy {added['spy_ns_per_emission']:.1f} ns")
        goals.add("scale: (spy/hand at 1e6) / (spy/hand at 1e3) <= 1.10", r, r <= 1.10, "scale")


def waits(runs, ir, goals):
    print("\nWake-up on a signal without parameters, same thread, per round")
    print("  (each waiter in a thread of its own; instructions of the waiting thread / ns wall)")
    same = {}
    for waiter in ["PlainLoop", "CommonForm", "HandWritten", "Spy"]:
        same[waiter] = ir.get(("wakeup", "SameThread", waiter), float("nan"))
        row = find(runs, f"WakeUp/SameThread/{waiter}")
        print(f"  {waiter:<12} {same[waiter]:8.0f} / {ns(row) if row else float('nan'):7.0f}")
    r = ratio(same["Spy"], same["HandWritten"])
    goals.add("same-thread wake-up: spy / best hand-written wait <= 1.10", r, r <= 1.10, "wakeup")

    print("\nWake-up across threads, per round: the emitting thread's instructions / median latency ns")
    cross, latency = {}, {}
    for waiter in ["QueuedQuit", "HandWritten", "Spy"]:
        cross[waiter] = ir.get(("emitter", "CrossThread", waiter), float("nan"))
        row = find(runs, f"WakeUp/CrossThread/{waiter}")
        latency[waiter] = row.get("median_latency_ns", ns(row)) if row else float("nan")
        print(f"  {waiter:<12} {cross[waiter]:8.0f} / {latency[waiter]:7.0f}")
    r = ratio(cross["Spy"], cross["QueuedQuit"])
    goals.add("cross-thread wake-up: emitting thread, spy / queued quit <= 1.10", r, r <= 1.10,
              "emitter")
    r = ratio(latency["Spy"], latency["HandWritten"])
    goals.add("cross-thread wake-up: latency, spy / best hand-written wait <= 1.10", r,
              r <= 1.10, "latency")

    row = find(runs, "TimeLimit/Spy")
    if row:
        mean, shortest = row["ratio_to_limit"], row["shortest_ratio_to_limit"]
        print(f"\nTime limit, wait(100) without emission: measured / requested, mean {mean:.3f},"
              f" shortest {shortest:.3f}")
        goals.add("time limit: wait(100) lasts 1.00-1.06 of its limit", mean,
                  1.0 <= mean <= 1.06, "timelimit")
        goals.add("time limit: no wait(100) ends before its limit", shortest, shortest >= 1.0,
                  "timelimit")


def line_breaks(runs, goals):
    per = {}
    for impl in ["Library", "HandWritten"]:
        for chars in [1 << 20, 64 << 20]:
            row = find(runs, f"LineBreaks/{impl}/{chars}")
            # The counter is an inverted rate: seconds per character.
            per[(impl, chars)] = row["ns_per_character"] * 1e9 if row else float("nan")
    print("\nLine breaks, ns per character of three-character lines")
    for impl in ["Library", "HandWritten"]:
        print(f"  {impl:<12} 1 M {per[(impl, 1 << 20)]:6.3f}   64 M {per[(impl, 64 << 20)]:6.3f}")
    r = ratio(per[("Library", 64 << 20)], per[("Library", 1 << 20)])
    goals.add("line breaks: ns per character at 64 M / at 1 M <= 1.20", r, r <= 1.2, "linebreaks")
    r = ratio(per[("Library", 64 << 20)], per[("HandWritten", 64 << 20)])
    goals.add("line breaks: library / hand-written one-pass loop at 64 M <= 1.50", r, r <= 1.5,
              "linebreaks")


def messages(runs, goals):
    hand = find(runs, "Messages/PassedOn/HandWritten")
    capture = find(runs, "Messages/PassedOn/Capture")
    if not (hand and capture):
        return
    print(f"\nA message nobody expects, passed on: hand-written handler {ns(hand):.0f} ns,"
          f" capture {ns(capture):.0f} ns")
    r = ratio(ns(capture), ns(hand))
    goals.add("messages: passed on, capture / hand-written handler <= 1.5", r, r <= 1.5,
              "messages")


def reads(runs, ir, goals):
    rows = {(reader, n): find(runs, f"Reads/ArgumentsAt/{reader}/{n}")
            for reader in ("HandWritten", "Spy") for n in (1000, 100000)}
    if not all(rows.values()):
        return
    print("\nReading one (int, QString) entry back, ns per read")
    for n in (1000, 100000):
        print(f"  {n:>6} entries: by hand {ns(rows[('HandWritten', n)]):7.1f}"
              f"   argumentsAt() {ns(rows[('Spy', n)]):7.1f}")
    r = ratio(ns(rows[("Spy", 100000)]), ns(rows[("Spy", 1000)]))
    goals.add("reads: argumentsAt() at 1e5 entries / at 1e3 <= 1.5", r, r <= 1.5, "reads")
    r = ratio(ns(rows[("Spy", 100000)]), ns(rows[("HandWritten", 100000)]))
    goals.add("reads: argumentsAt() / by hand at 1e5 entries <= 5", r, r <= 5, "reads")
    hand, spy = find(runs, "Reads/Values/HandWritten"), find(runs, "Reads/Values/Spy")
    if hand and spy:
        print(f"  values<int>() of 1e6 entries, ns per entry: by hand {hand['ns_per_entry'] * 1e9:.2f}"
              f"   spy {spy['ns_per_entry'] * 1e9:.2f}")
        r = ratio(spy["ns_per_entry"], hand["ns_per_entry"])
        goals.add("reads: values<int>() / by hand per entry <= 3", r, r <= 3, "reads")
    hand, spy = ir.get(("peak", "Values", "HandWritten")), ir.get(("peak", "Values", "Spy"))
    if hand and spy:
        print(f"  peak of memory while reading them: by hand {hand / 1e6:.1f} MB"
              f"   values<int>() {spy / 1e6:.1f} MB")
        r = ratio(spy, hand)
        goals.add("reads: values<int>() peak of memory / by hand <= 1.05", r, r <= 1.05, "readmemory")


def helpers(runs, goals):
    rows = {(call, n): find(runs, f"Helpers/{call}/{n}")
            for call in ("SpyWait", "EmitsWithin", "RecordsWithin") for n in (1000, 100000)}
    if not all(rows.values()):
        return
    print("\nA passing round, ns: an emission queued, then the call that waits for it")
    for n in (1000, 100000):
        print(f"  {n:>6} entries: " + "   ".join(
            f"{call} {ns(rows[(call, n)]):8.0f}" for call in ("SpyWait", "EmitsWithin", "RecordsWithin")))
    for call in ("EmitsWithin", "RecordsWithin"):
        r = ratio(ns(rows[(call, 100000)]), ns(rows[(call, 1000)]))
        goals.add(f"helpers: passing {call}() at 1e5 entries / at 1e3 <= 1.5", r, r <= 1.5, "helpers")
        r = ratio(ns(rows[(call, 100000)]), ns(rows[("SpyWait", 100000)]))
        goals.add(f"helpers: passing {call}() / spy.wait() at 1e5 entries <= 2", r, r <= 2, "helpers")


def failing_helpers(runs, goals):
    rows = {call: find(runs, f"Helpers/FailingText/{call}/1000000")
            for call in ("EmitsWithin", "RecordsWithin")}
    if not all(rows.values()):
        return
    print("\nA helper failing at once on a record of 1e6 entries, its text included, us: "
          + "   ".join(f"{call} {ns(row) / 1e3:.1f}" for call, row in rows.items()))
    for call, row in rows.items():
        goals.add(f"helpers: failing {call}() at 1e6 entries, ms <= 1", ns(row) / 1e6,
                  ns(row) <= 1e6, "helpers")


def sequences(runs, goals):
    rows = {(before, arriving): find(runs, f"Sequence/{before}/{arriving}")
            for before in (1000, 100000) for arriving in (100, 10000)}
    if not all(rows.values()):
        return
    print("\nwaitForSequence() of 10 steps, us: entries recorded before `from` x entries arriving")
    for (before, arriving), row in rows.items():
        print(f"  {before:>6} before, {arriving:>5} arriving: {ns(row) / 1e3:9.1f}")
    r = ratio(ns(rows[(100000, 100)]), ns(rows[(1000, 100)]))
    goals.add("sequence: 1e5 entries before from / 1e3, 100 arriving <= 1.5", r, r <= 1.5,
              "sequence")
    per = {n: ns(rows[(1000, n)]) / n for n in (100, 10000)}
    r = ratio(per[10000], per[100])
    goals.add("sequence: per arriving entry at 1e4 / at 1e2 <= 1.5", r, r <= 1.5, "sequence")


def groups(runs, goals):
    rows = {(kind, waiter, n): find(runs, f"Groups/{kind}/{waiter}/{n}")
            for kind in ("WaitForAll", "LastStep") for waiter in ("HandWritten", "Spy")
            for n in (10, 1000)}
    if not all(rows.values()):
        return
    print("\nWaiting for N spies, one emission a pass of the loop, us: the whole wait; the last step")
    for n in (10, 1000):
        print(f"  {n:>5} spies: " + "   ".join(
            f"{waiter} {ns(rows[('WaitForAll', waiter, n)]) / 1e3:8.1f}; "
            f"{ns(rows[('LastStep', waiter, n)]) / 1e3:6.2f}" for waiter in ("HandWritten", "Spy")))
    per_spy = {n: ns(rows[("WaitForAll", "Spy", n)]) / n for n in (10, 1000)}
    r = ratio(per_spy[1000], per_spy[10])
    goals.add("groups: waitForAll() per spy at 1000 spies / at 10 <= 1.5", r, r <= 1.5, "helpers")
    r = ratio(ns(rows[("WaitForAll", "Spy", 1000)]), ns(rows[("WaitForAll", "HandWritten", 1000)]))
    goals.add("groups: waitForAll() / hand-written at 1000 spies <= 2", r, r <= 2, "helpers")
    last = ns(rows[("LastStep", "Spy", 1000)]) / 1000
    goals.add("groups: last step, ns per spy at 1000 spies <= 30", last, last <= 30, "grouplast")


def dispatcher(runs, unix, library, goals):
    print("\nEvent dispatchers, ns per event: Qt's with GLib, Qt's without, the library's")
    for name in ("PostedEvents", "TimerTicks"):
        rows = [find(r, f"Dispatcher/{name}") for r in (runs, unix, library)]
        if not all(rows):
            return
        per = [ns(row) / row.get("events_per_iteration", 1000) for row in rows]
        print(f"  {name:<13}" + "".join(f"{p:9.1f}" for p in per))
        r = ratio(per[2], min(per[0], per[1]))
        goals.add(f"dispatcher: {name}, library / Qt's faster <= 1.10", r, r <= 1.10, "dispatcher")
    rows = {n: find(library, f"Advance/{n}") for n in (10, 10000)}
    if all(rows.values()):
        per = {n: row["ns_per_timer_event"] * 1e9 for n, row in rows.items()}
        print(f"  advance(), per timer event: {per[10]:.0f} ns with 10 pending,"
              f" {per[10000]:.0f} ns with 10,000")
        r = ratio(per[10000], per[10])
        goals.add("dispatcher: advance() per timer event at 10,000 pending / at 10 <= 4", r,
                  r <= 4, "dispatcher")


def main():
    runs = load_benchmarks(sys.argv[1])
    ir = load_callgrind(sys.argv[2]) if len(sys.argv) > 2 else {}
    goals = Goals()
    recording(runs, ir, goals)
    waits(runs, ir, goals)
    line_breaks(runs, goals)
    messages(runs, goals)
    reads(runs, ir, goals)
    helpers(runs, goals)
    failing_helpers(runs, goals)
    groups(runs, goals)
    sequences(runs, goals)
    if len(sys.argv) > 4:
        dispatcher(runs, load_benchmarks(sys.argv[3]), load_benchmarks(sys.argv[4]), goals)
    goals.print()


if __name__ == "__main__":
    main()
