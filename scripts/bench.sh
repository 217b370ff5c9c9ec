#!/usr/bin/env bash
# Runs every benchmark of the project and prints one table: each figure, its
# baseline measured in the same run, and the ratio of the two.
#   scripts/bench.sh <builddir>
# Programs: <builddir>/bench/bench_*; on the virtual desktop: tests/e2e/bench_*.py.
set -uo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")/.." && pwd)
out=$(mktemp)
trap 'rm -f "$out"' EXIT

for b in "$build"/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")" >&2
  "$b" | tee -a "$out" | grep -v '^RESULT' >&2
done
for s in "$here"/tests/e2e/bench_*.py; do
  [ -f "$s" ] || continue
  echo "== $(basename "$s")" >&2
  (cd "$here/tests/e2e" && QUORBLET="$build/quorblet" QUORBLET_BUILD="$build" \
     QUORBLET_TOOLS="$build/tests" python3 "$s") | tee -a "$out" | grep -v '^RESULT' >&2
done

python3 - "$out" <<'PY'
import sys, platform, os
rows = [l.rstrip("\n").split("\t")[1:] for l in open(sys.argv[1]) if l.startswith("RESULT\t")]
cpu = next((l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo") if l.startswith("model name")), "?")
print()
print(f"Machine: {cpu}, {os.cpu_count()} cores, {platform.system()} {platform.release()}")
print()
print("| figure | value | baseline | baseline value | ratio | goal |")
print("|---|---|---|---|---|---|")
for r in rows:
    fig, val, unit, base, bval, goal = (r + [""] * 6)[:6]
    v, b = float(val), float(bval)
    ratio = f"{v / b:.2f}" if b else "-"
    print(f"| {fig} | {v:.4g} {unit} | {base} | {b:.4g} {unit} | {ratio} | {goal} |")
PY
