#!/usr/bin/env python3
"""Prints the figures of scripts/accuracy.sh as Markdown tables, one row per set and placement.

usage: table_accuracy.py <output folder of scripts/accuracy.sh> <set>...

Each set is a folder of <protocol>-<placement> measurements (probes-uniform, phone-phone, ...).
"""
import csv
import os
import sys


def summary(folder):
    path = os.path.join(folder, "summary.csv")
    if not os.path.exists(path):
        return None
    with open(path, newline="") as f:
        return {row["key"]: row["value"] for row in csv.DictReader(f)}


def percent(value):
    return f"{100 * float(value):.1f} %"


def rejected(s, suffix=""):
    return f"{percent(s['frr' + suffix])} ({s['genuine_rejected' + suffix]} of {s['genuine_attempts' + suffix]})"


def accepted(s, suffix=""):
    return f"{int(s['impostor_accepted' + suffix]):,} of {int(s['impostor_attempts' + suffix]):,}"


def main():
    if len(sys.argv) < 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    out, sets = sys.argv[1], sys.argv[2:]
    print("| set | placement | FRR at the module's decision | impostor acceptances | EER |")
    print("| --- | --- | --- | --- | --- |")
    for name in sets:
        for placement in ("uniform", "phone"):
            s = summary(os.path.join(out, name, f"probes-{placement}"))
            if s:
                print(f"| {name} | {placement} | {rejected(s)} | {accepted(s)} | {percent(s['eer'])} |")
    print()
    print("| set | placement | FRR with learning: series (first third, last third) "
          "| without learning | impostor acceptances with learning (first third, last third) "
          "| without learning | EER with / without learning | template bytes, enrolled / learnt |")
    print("| --- | --- | --- | --- | --- | --- | --- | --- |")
    w = "_without_learning"
    for name in sets:
        for placement in ("uniform", "phone"):
            s = summary(os.path.join(out, name, f"phone-{placement}"))
            if not s:
                continue
            cells = [name, placement]
            for suffix in ("", w):
                cells.append(f"{rejected(s, suffix)} ({percent(s['frr_first_third' + suffix])}, "
                             f"{percent(s['frr_last_third' + suffix])})")
            for suffix in ("", w):
                cells.append(f"{accepted(s, suffix)} ({s['impostor_accepted_first_third' + suffix]} of "
                             f"{s['impostor_attempts_first_third' + suffix]}, "
                             f"{s['impostor_accepted_last_third' + suffix]} of "
                             f"{s['impostor_attempts_last_third' + suffix]})")
            cells.append(f"{percent(s['eer'])} / {percent(s['eer' + w])}")
            cells.append(f"{int(s['template_bytes_enrolled']):,} / {int(s['template_bytes_learnt']):,}")
            print("| " + " | ".join(cells) + " |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
