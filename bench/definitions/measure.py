#!/usr/bin/python3
"""Go-to-definition against an independent resolver (jedi) on real Python projects.

    /usr/bin/python3 bench/definitions/measure.py --build build \
        [--before /path/to/an/older/qv_bench_index_build] [--projects flask,werkzeug,click] [--work DIR]

The projects' sources are the ones Debian's python3-<name> packages install
(/usr/lib/python3/dist-packages/<name>); each is copied to a scratch folder
(never into the repository) and indexed with qv_bench_index_build. The call
sites are the index's relations of kind "calls" (calls on lines inside a
function, method or class; calls at module level have no relation and are
only counted). For every site, jedi (Debian's python3-jedi, as an oracle only)
is asked for the definition with imports followed; a site counts when jedi
finds exactly one definition inside the project. Our answer is what
GET /api/goto-definition answers for the place (qv_bench_definitions); with
--before, the answer of an older index build is read from its database the way
the older go-to-definition did (resolved target, else the first non-import
symbol of the name by line).

Sites are grouped by the kind of call: bare `f()`, `self.`/`cls.`, `super()`,
through a module `m.f()` (jedi infers the receiver as a module), and other
receivers. "cross-class" counts counted sites whose answer is a method of
another class than the oracle's definition. Prints one Markdown table.
"""
import argparse
import ast
import json
import os
import shutil
import sqlite3
import subprocess
import sys
from collections import defaultdict

import jedi

KINDS = ["bare", "self/cls", "super", "module", "other"]


def copy_project(name, work):
    source = os.path.join("/usr/lib/python3/dist-packages", name)
    if not os.path.isdir(source):
        sys.exit(f"{source} is missing: apt-get install python3-{name}")
    root = os.path.join(work, name)
    if os.path.exists(root):
        shutil.rmtree(root)
    os.makedirs(root)
    shutil.copytree(source, os.path.join(root, name), ignore=shutil.ignore_patterns("__pycache__"))
    return root


def index(binary, root, index_dir):
    if os.path.exists(index_dir):
        shutil.rmtree(index_dir)
    os.makedirs(index_dir)
    out = subprocess.run([binary, root, index_dir], check=True, capture_output=True, text=True).stdout
    return os.path.join(index_dir, "quorvane.db"), json.loads(out.strip().splitlines()[-1])


def call_sites(db, root):
    con = sqlite3.connect(db)
    rows = con.execute(
        "SELECT f.path, r.line, r.col, r.target_name FROM relations r JOIN symbols s ON s.id = r.source_id "
        "JOIN files f ON f.id = s.file_id WHERE r.kind = 'calls' AND f.language = 'python' "
        "ORDER BY f.path, r.line, r.col").fetchall()
    con.close()
    return [(os.path.relpath(p, root), line, col, name) for p, line, col, name in rows]


def symbol_at(con, root, rel, line, name):
    """(kind, parent kind, parent name) of the symbol named `name` starting at `line` of `rel`."""
    row = con.execute(
        "SELECT s.kind, p.kind, p.name FROM symbols s JOIN files f ON f.id = s.file_id "
        "LEFT JOIN symbols p ON p.id = s.parent_id WHERE f.path = ? AND s.line_start = ? AND s.name = ?",
        (os.path.join(root, rel), line, name)).fetchone()
    return row


def old_definition(con, root, rel, line, col):
    """The older go-to-definition: resolved target nearest the column, else by name."""
    path = os.path.join(root, rel)
    row = con.execute(
        "SELECT tgt.name, tgt.kind, tgt_f.path, tgt.line_start FROM relations r "
        "JOIN symbols src ON src.id = r.source_id JOIN files f ON f.id = src.file_id "
        "JOIN symbols tgt ON tgt.id = r.target_id JOIN files tgt_f ON tgt_f.id = tgt.file_id "
        "WHERE f.path = ? AND r.line = ? ORDER BY ABS(r.col - ?), r.id LIMIT 1", (path, line, col)).fetchone()
    if row is None:
        row = con.execute(
            "SELECT s.name, s.kind, f.path, s.line_start FROM relations r "
            "JOIN symbols src ON src.id = r.source_id JOIN files src_f ON src_f.id = src.file_id "
            "JOIN symbols s ON s.name = r.target_name JOIN files f ON f.id = s.file_id "
            "WHERE src_f.path = ? AND r.line = ? AND r.target_id IS NULL AND s.kind NOT IN ('import') "
            "ORDER BY ABS(r.col - ?), s.line_start LIMIT 1", (path, line, col)).fetchone()
    if row is None:
        return None
    return {"name": row[0], "kind": row[1], "file": os.path.relpath(row[2], root), "line": row[3]}


def new_definitions(binary, db, places):
    text = "".join(json.dumps({"file": rel, "line": line, "col": col}) + "\n" for rel, line, col, _ in places)
    out = subprocess.run([binary, db], input=text, check=True, capture_output=True, text=True).stdout
    return [json.loads(line) for line in out.splitlines()]


def char_col(text, byte_col):
    return len(text.encode("utf-8")[:byte_col].decode("utf-8", "replace"))


class Oracle:
    def __init__(self, root):
        self.root = root
        stdlib = [p for p in sys.path if p.startswith("/usr/lib/python3.") and "dist-packages" not in p]
        self.project = jedi.Project(root, sys_path=[root] + stdlib, smart_sys_path=False)
        self.scripts = {}
        self.lines = {}

    def script(self, rel):
        if rel not in self.scripts:
            path = os.path.join(self.root, rel)
            with open(path, encoding="utf-8") as f:
                code = f.read()
            self.scripts[rel] = jedi.Script(code, path=path, project=self.project)
            self.lines[rel] = code.splitlines()
        return self.scripts[rel]

    def definitions(self, rel, line, col):
        script = self.script(rel)
        text = self.lines[rel][line - 1]
        try:
            found = script.goto(line, char_col(text, col), follow_imports=True)
        except Exception:
            return None
        inside = {}
        self.not_symbols = getattr(self, "not_symbols", 0)
        found = [self.past_reexport(d) for d in found]
        for d in found:
            if d.module_path is None or d.line is None:
                continue
            # A variable, parameter or attribute is no symbol of the index.
            if d.type not in ("function", "class"):
                if str(d.module_path).startswith(self.root + os.sep):
                    self.not_symbols += 1
                continue
            path = str(d.module_path)
            if not path.startswith(self.root + os.sep):
                continue
            parent = d.parent()
            cls = parent.name if parent is not None and parent.type == "class" else None
            inside[(os.path.relpath(path, self.root), d.line)] = (d.name, cls)
        return inside

    def past_reexport(self, d, depth=0):
        """A definition jedi leaves on a re-export (`from .m import X as X`): followed once more."""
        if depth > 3 or d.module_path is None or d.line is None:
            return d
        path = str(d.module_path)
        if not path.startswith(self.root + os.sep):
            return d
        rel = os.path.relpath(path, self.root)
        try:
            self.script(rel)
            text = self.lines[rel][d.line - 1].lstrip()
        except (OSError, IndexError, UnicodeDecodeError):
            return d
        if not (text.startswith("from ") or text.startswith("import ")):
            return d
        try:
            again = self.script(rel).goto(d.line, d.column, follow_imports=True)
        except Exception:
            return d
        again = [a for a in again if (a.module_path, a.line) != (d.module_path, d.line)]
        return self.past_reexport(again[0], depth + 1) if len(again) == 1 else d

    def kind_of_call(self, rel, line, col):
        text = self.lines[rel][line - 1]
        head = text.encode("utf-8")[:col].decode("utf-8", "replace").rstrip()
        if not head.endswith("."):
            return "bare"
        receiver = head[:-1].rstrip()
        if receiver.endswith(")"):
            return "super" if receiver.endswith("super()") or "super(" in receiver.rsplit(".", 1)[-1] else "other"
        last = receiver.split(".")[-1].split("(")[-1].split("[")[-1].split(" ")[-1]
        if last in ("self", "cls") and receiver.endswith(last) and (receiver == last or not receiver[-len(last) - 1].isalnum()):
            return "self/cls"
        try:
            inferred = self.script(rel).infer(line, len(receiver))
        except Exception:
            inferred = []
        if inferred and all(d.type == "module" for d in inferred):
            return "module"
        return "other"


def module_level_calls(root):
    count = 0
    for folder, _, files in os.walk(root):
        for name in files:
            if not name.endswith(".py"):
                continue
            with open(os.path.join(folder, name), encoding="utf-8") as f:
                try:
                    tree = ast.parse(f.read())
                except SyntaxError:
                    continue

            def walk(node):
                nonlocal count
                for child in ast.iter_child_nodes(node):
                    if isinstance(child, (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef)):
                        continue
                    if isinstance(child, ast.Call):
                        count += 1
                    walk(child)
            walk(tree)
    return count


def measure(project, args):
    root = copy_project(project, args.work)
    after_db, after_stats = index(os.path.join(args.build, "bench/index_build/qv_bench_index_build"), root,
                                  os.path.join(args.work, project + "-index-after"))
    places = call_sites(after_db, root)
    after = new_definitions(os.path.join(args.build, "bench/definitions/qv_bench_definitions"), after_db, places)
    before = None
    if args.before:
        before_db, _ = index(args.before, root, os.path.join(args.work, project + "-index-before"))
        con = sqlite3.connect(before_db)
        before = [old_definition(con, root, rel, line, col) for rel, line, col, _ in places]
        con.close()
    cons = {"after": sqlite3.connect(after_db)}
    if args.before:
        cons["before"] = sqlite3.connect(os.path.join(args.work, project + "-index-before", "quorvane.db"))
    oracle = Oracle(root)
    tally = {"after": defaultdict(lambda: [0, 0, 0]), "before": defaultdict(lambda: [0, 0, 0])}
    misses = []
    for i, (rel, line, col, name) in enumerate(places):
        inside = oracle.definitions(rel, line, col)
        if not inside or len(inside) != 1:
            continue
        (want_file, want_line), (want_name, want_class) = next(iter(inside.items()))
        kind = oracle.kind_of_call(rel, line, col)
        for side, answers in (("after", after), ("before", before)):
            if answers is None:
                continue
            got = answers[i]
            row = tally[side][kind]
            row[0] += 1
            found = symbol_at(cons[side], root, got["file"], got["line"], got["name"]) if got else None
            same_place = got and got["file"] == want_file and got["line"] == want_line
            # Another def of the same function (an @overload stub, a
            # conditional definition) in the same file and class.
            same_function = (got and found and got["file"] == want_file and got["name"] == want_name and
                             (found[2] if found[1] == "class" else None) == want_class)
            if same_place or same_function:
                row[1] += 1
                continue
            if found and found[1] == "class" and not (want_class == found[2] and want_file == got["file"]):
                row[2] += 1
            if side == "after" and len(misses) < args.show:
                misses.append(f"{rel}:{line}:{col} {name} [{kind}] want {want_file}:{want_line} got "
                              f"{got['file'] + ':' + str(got['line']) if got else None}")
    for c in cons.values():
        c.close()
    return {"project": project, "files": after_stats.get("files_found", after_stats.get("files")),
            "not_symbols": oracle.not_symbols, "module_level": module_level_calls(root),
            "sites": len(places), "tally": tally, "misses": misses}


def percent(hit, total):
    return f"{100.0 * hit / total:.1f}%" if total else "-"


def report(results, with_before):
    sides = ["before", "after"] if with_before else ["after"]
    print("| project | kind | counted | " + " | ".join(f"agree {s} | cross-class {s}" for s in sides) + " |")
    print("|---|---|---|" + "---|---|" * len(sides))
    totals = {s: defaultdict(lambda: [0, 0, 0]) for s in sides}
    for result in results + [None]:
        name = result["project"] if result else "all"
        for kind in KINDS + ["bare+self/cls+super", "all"]:
            cells = []
            counted = 0
            for side in sides:
                if result:
                    table = result["tally"][side]
                else:
                    table = totals[side]
                if kind == "all":
                    members = KINDS
                elif kind == "bare+self/cls+super":
                    members = ["bare", "self/cls", "super"]
                else:
                    members = [kind]
                n = sum(table[k][0] for k in members)
                hit = sum(table[k][1] for k in members)
                cross = sum(table[k][2] for k in members)
                counted = n
                cells.append(f"{percent(hit, n)} ({hit}) | {cross}")
                if result and kind in KINDS:
                    for j in range(3):
                        totals[side][kind][j] += table[kind][j]
            print(f"| {name} | {kind} | {counted} | " + " | ".join(cells) + " |")
    for result in results:
        print(f"\n{result['project']}: {result['files']} files, {result['sites']} call sites in functions, methods "
              f"and classes, {result['module_level']} calls at module level (no relation, not counted); "
              f"{result['not_symbols']} sites where jedi stops at a variable, parameter or attribute (no symbol, "
              f"not counted)")
        for miss in result["misses"]:
            print("  miss:", miss)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True, help="the build folder with the bench programs")
    parser.add_argument("--before", help="an older qv_bench_index_build to compare with")
    parser.add_argument("--projects", default="flask,werkzeug,click")
    parser.add_argument("--work", default="/tmp/qv-definitions")
    parser.add_argument("--show", type=int, default=0, help="list this many disagreements per project")
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    results = [measure(p, args) for p in args.projects.split(",")]
    report(results, bool(args.before))


if __name__ == "__main__":
    main()
