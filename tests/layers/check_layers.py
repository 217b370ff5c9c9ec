#!/usr/bin/env python3
"""The layer check: every #include "..." of src/ goes down, never up.

The layers and their rooms are written once, in the table of
docs/ARCHITECTURE.md whose header starts "| Layer | Room | Unit |": a row a
unit, its layer (a folder of src/), its room (a number; the lower rooms of
a layer come first) and its name in backticks (the files src/<layer>/<unit>.h
and .cpp, or .h.in for a header that the build makes). A file may include
the headers of a lower layer, and those of its own layer whose room is not
above its own. An include that climbs, one of a header the table does not
know, and a file of src/ that the table does not list are each named with
the file and the line; the check then fails.

    check_layers.py [ROOT]        the tree to check (default: this checkout)
    check_layers.py --self-test   plants a climbing include in a copy of
                                  this checkout and expects it named
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

LAYERS = ["platform", "sound", "session", "screen", "programs"]
HERE = os.path.dirname(os.path.abspath(__file__))
CHECKOUT = os.path.dirname(os.path.dirname(HERE))
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def read_table(root):
    """{"layer/unit": (layer index, room)} from the architecture's table."""
    path = os.path.join(root, "docs", "ARCHITECTURE.md")
    units, in_table = {}, False
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            cells = [c.strip() for c in line.strip().strip("|").split("|")]
            if line.startswith("| Layer | Room | Unit |"):
                in_table = True
                continue
            if not in_table:
                continue
            if not line.startswith("|"):
                break
            if set(cells[0]) <= set("-: "):
                continue
            layer, room, unit = cells[0], cells[1], cells[2].strip("`")
            if layer not in LAYERS or not room.isdigit() or not unit:
                sys.exit(f"{path}:{number}: a row of the layer table must name a layer of "
                         f"{', '.join(LAYERS)}, a room number and a unit: {line.strip()}")
            units[f"{layer}/{unit}"] = (LAYERS.index(layer), int(room))
    if not units:
        sys.exit(f"{path}: no layer table (a header starting '| Layer | Room | Unit |')")
    return units


def unit_of(relative):
    """"layer/unit" for src/layer/unit.cpp, .h or .h.in."""
    name = relative
    for ending in (".h.in", ".cpp", ".h"):
        if name.endswith(ending):
            return name[: -len(ending)]
    return None


def check(root):
    units = read_table(root)
    src = os.path.join(root, "src")
    problems = []
    for folder, _, files in sorted(os.walk(src)):
        for name in sorted(files):
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, src)
            unit = unit_of(relative)
            if unit is None:
                continue
            if unit not in units:
                problems.append(f"src/{relative}: not in the layer table of docs/ARCHITECTURE.md")
                continue
            layer, room = units[unit]
            with open(path, encoding="utf-8") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    header = m.group(1)
                    target = unit_of(header)
                    where = f"src/{relative}:{number}: #include \"{header}\""
                    if target not in units:
                        problems.append(f"{where}: a header that the layer table does not know")
                        continue
                    t_layer, t_room = units[target]
                    if t_layer > layer:
                        problems.append(f"{where}: climbs from the {LAYERS[layer]} layer "
                                        f"to the {LAYERS[t_layer]} layer above it")
                    elif t_layer == layer and t_room > room:
                        problems.append(f"{where}: climbs from room {room} of the {LAYERS[layer]} "
                                        f"layer to room {t_room} above it")
    for unit in sorted(units):
        if not any(os.path.exists(os.path.join(src, unit + e)) for e in (".h", ".cpp", ".h.in")):
            problems.append(f"docs/ARCHITECTURE.md: the layer table names {unit}, which src/ does not hold")
    for p in problems:
        print(p)
    if problems:
        print(f"layers: {len(problems)} include(s) out of place")
        return 1
    print(f"layers: every include of {len(units)} units goes down")
    return 0


def self_test():
    """The check itself: a copy with a climbing include must fail, naming it."""
    with tempfile.TemporaryDirectory() as tmp:
        for part in ("src", "docs"):
            shutil.copytree(os.path.join(CHECKOUT, part), os.path.join(tmp, part))
        planted = os.path.join(tmp, "src", "session", "history.cpp")
        with open(planted, "a", encoding="utf-8") as f:
            f.write('#include "screen/editor.h"\n')
        run = subprocess.run([sys.executable, __file__, tmp], capture_output=True, text=True)
        print(run.stdout, end="")
        expected = ('#include "screen/editor.h": climbs from the session layer '
                    'to the screen layer above it')
        named = [l for l in run.stdout.splitlines()
                 if l.startswith("src/session/history.cpp:") and l.endswith(expected)]
        if run.returncode != 1 or not named:
            print("layers: the planted include was not named")
            return 1
    print("layers: the planted include was named")
    return 0


if __name__ == "__main__":
    if sys.argv[1:] == ["--self-test"]:
        sys.exit(self_test())
    sys.exit(check(sys.argv[1] if len(sys.argv) > 1 else CHECKOUT))
