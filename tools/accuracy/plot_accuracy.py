#!/usr/bin/env python3
"""Draws the DET curve and the score histograms of an accuracy measurement from its CSV files.

usage: plot_accuracy.py <output folder> [title]
"""
import csv
import os
import sys

try:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
except ImportError:
    # Quietly: the caller then tries another interpreter (Debian's has python3-matplotlib), and says so
    # when none has it.
    sys.exit(3)


def read_rows(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    folder = sys.argv[1]
    title = sys.argv[2] if len(sys.argv) == 3 else folder
    scores = read_rows(os.path.join(folder, "scores.csv"))
    summary = {row["key"]: row["value"] for row in read_rows(os.path.join(folder, "summary.csv"))}
    # The phone protocol decides its touches with learning and without; the histograms show them with.
    phone = summary.get("protocol") == "phone"
    if phone:
        scores = [r for r in scores if r["learning"] == "1"]

    genuine = [int(r["score"]) for r in scores if r["kind"] == "genuine"]
    impostor = [int(r["score"]) for r in scores if r["kind"] == "impostor"]
    passes = sorted({int(r["pass_score"]) for r in scores})

    fig, ax = plt.subplots(figsize=(7, 4.5))
    top = max(genuine + impostor + [1])
    bins = [top * i / 60 for i in range(61)]
    ax.hist(impostor, bins=bins, alpha=0.6, label=f"impostor ({len(impostor)})", color="tab:red", density=True)
    ax.hist(genuine, bins=bins, alpha=0.6, label=f"genuine ({len(genuine)})", color="tab:green", density=True)
    if passes:
        label = "lowest pass score" if phone else "pass score"
        ax.axvline(passes[0], color="black", linestyle="--", label=f"{label} ({passes[0]})")
    ax.set_xlabel("score")
    ax.set_ylabel("density")
    ax.set_title(f"Scores{' with learning' if phone else ''}: {title}", fontsize="small")
    ax.legend()
    fig.tight_layout()
    fig.savefig(os.path.join(folder, "scores.png"), dpi=100)
    plt.close(fig)

    # Zero rates cannot be drawn on logarithmic axes: they sit at the floor of one attempt.
    floor_far = 0.5 / max(1, int(summary.get("impostor_attempts", "1")))
    floor_frr = 0.5 / max(1, int(summary.get("genuine_attempts", "1")))
    fig, ax = plt.subplots(figsize=(6, 6))
    series = [("", "tab:blue", "")]
    if phone:
        series = [("", "tab:blue", " with learning"), ("_without_learning", "tab:gray", " without learning")]
    for suffix, colour, name in series:
        det = read_rows(os.path.join(folder, f"det{suffix}.csv"))
        far = [max(float(r["far"]), floor_far) for r in det]
        frr = [max(float(r["frr"]), floor_frr) for r in det]
        ax.plot(far, frr, color=colour, label=f"DET{name}")
        decision_far = max(float(summary.get(f"far{suffix}", "0")), floor_far)
        decision_frr = max(float(summary.get(f"frr{suffix}", "0")), floor_frr)
        ax.plot([decision_far], [decision_frr], "o", color=colour, markeredgecolor="black",
                label=f"module's decision{name}")
        eer = float(summary.get(f"eer{suffix}", "0"))
        if eer > 0:
            ax.plot([eer], [eer], "s", color=colour, markeredgecolor="tab:orange",
                    label=f"EER{name} {100 * eer:.2f} %")
    ax.set_xscale("log")
    ax.set_yscale("log")
    ax.set_xlabel("false acceptance rate")
    ax.set_ylabel("false rejection rate")
    ax.set_title(f"DET: {title}", fontsize="small")
    ax.grid(True, which="both", alpha=0.3)
    ax.legend(fontsize="small")
    fig.tight_layout()
    fig.savefig(os.path.join(folder, "det.png"), dpi=100)
    plt.close(fig)
    return 0


if __name__ == "__main__":
    sys.exit(main())
