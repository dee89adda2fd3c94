#!/usr/bin/env python3
"""Writes a multi-language source tree for the index build benchmark.

    gen_tree.py <folder> [files (default 5000)] [seed (default 1217)]

The tree has packages of modules; every file holds 8-24 definitions of its
language (functions, types, classes, rules, elements) that call or reference
each other and import a sibling file, so parsing, relations and import
resolution all have work. The same seed gives the same tree.
"""
import os
import random
import sys

WORDS = ["load", "save", "parse", "render", "index", "file", "tree", "node", "user", "item", "list",
         "cache", "query", "token", "store", "path", "read", "write", "http", "json", "event", "scope"]


def name(rng, i):
    return f"{rng.choice(WORDS)}_{rng.choice(WORDS)}_{i}"


def camel(text):
    return "".join(part.capitalize() for part in text.split("_"))


def body(rng, names, indent, call, end=";"):
    lines = []
    for _ in range(rng.randint(2, 6)):
        lines.append(f"{indent}{call(rng.choice(names))}{end}")
    return lines


def rust(rng, names, sibling):
    out = [f"use crate::{sibling}::*;", ""]
    for i, n in enumerate(names):
        if i % 5 == 0:
            out += [f"/// The {n} record.", f"pub struct {camel(n)} {{ pub id: u64, pub label: String }}", "",
                    f"impl {camel(n)} {{", f"    pub fn new(id: u64) -> Self {{",
                    f"        Self {{ id, label: String::new() }}", "    }", "}", ""]
        else:
            out += [f"pub fn {n}(value: u64) -> u64 {{"] + body(rng, names, "    ", lambda c: f"let _ = {c}(value)") + \
                   ["    value + 1", "}", ""]
    return out


def typescript(rng, names, sibling):
    out = [f"import {{ helper }} from './{sibling}';", ""]
    for i, n in enumerate(names):
        if i % 4 == 0:
            out += [f"export interface {camel(n)} {{ id: number; label: string; }}", "",
                    f"export class {camel(n)}Store {{", f"  items: {camel(n)}[] = [];",
                    f"  add(item: {camel(n)}): void {{ this.items.push(item); }}", "}", ""]
        else:
            out += [f"export function {n}(value: number): number {{"] + body(rng, names, "  ", lambda c: f"{c}(value)") + \
                   ["  return value + 1;", "}", ""]
    return out


def javascript(rng, names, sibling):
    out = [f"import {{ helper }} from './{sibling}';", ""]
    for i, n in enumerate(names):
        if i % 4 == 0:
            out += [f"export class {camel(n)} {{", "  constructor(id) { this.id = id; }",
                    f"  run() {{ return {rng.choice(names)}(this.id); }}", "}", ""]
        else:
            out += [f"export function {n}(value) {{"] + body(rng, names, "  ", lambda c: f"{c}(value)") + \
                   ["  return value + 1;", "}", ""]
    return out


def python(rng, names, sibling):
    out = [f"from .{sibling} import helper", ""]
    for i, n in enumerate(names):
        if i % 4 == 0:
            out += [f"class {camel(n)}:", f'    """The {n} record."""', "", "    def __init__(self, value):",
                    "        self.value = value", "", "    def run(self):",
                    f"        return {rng.choice(names)}(self.value)", "", ""]
        else:
            out += [f"def {n}(value):"] + body(rng, names, "    ", lambda c: f"{c}(value)", end="") + \
                   ["    return value + 1", "", ""]
    return out


def go(rng, names, sibling):
    out = ["package main", "", f'import "./{sibling}"', ""]
    for i, n in enumerate(names):
        if i % 5 == 0:
            out += [f"type {camel(n)} struct {{", "\tID    int", "\tLabel string", "}", ""]
        else:
            out += [f"func {n}(value int) int {{"] + body(rng, names, "\t", lambda c: f"_ = {c}(value)", end="") + \
                   ["\treturn value + 1", "}", ""]
    return out


def c_like(rng, names, sibling, cpp):
    out = [f'#include "{sibling}"', "#include <stdio.h>", ""]
    for i, n in enumerate(names):
        if i % 5 == 0:
            if cpp:
                out += [f"class {camel(n)} {{", "public:", "    int run(int value) const { return value + 1; }",
                        "private:", "    int id_ = 0;", "};", ""]
            else:
                out += [f"struct {camel(n)} {{", "    int id;", "    const char* label;", "};", ""]
        else:
            out += [f"static int {n}(int value) {{"] + body(rng, names, "    ", lambda c: f"{c}(value)") + \
                   ["    return value + 1;", "}", ""]
    return out


def csharp(rng, names, sibling):
    out = ["using System;", "", f"namespace Bench.{camel(sibling.replace('.', '_'))} {{", ""]
    out += [f"public class Holder{rng.randint(0, 10**6)} {{"]
    for n in names:
        out += [f"    public int {camel(n)}(int value) {{"] + \
               body(rng, names, "        ", lambda c: f"{camel(c)}(value)") + ["        return value + 1;", "    }", ""]
    return out + ["}", "}"]


def css(rng, names, sibling):
    out = [f'@import "{sibling}";', ""]
    for n in names:
        out += [f".{n.replace('_', '-')} {{", f"  color: #{rng.randint(0, 0xffffff):06x};",
                f"  margin: {rng.randint(0, 20)}px;", "}", ""]
    out += ["@keyframes spin { from { transform: rotate(0deg); } to { transform: rotate(360deg); } }"]
    return out


def html(rng, names, sibling):
    out = ["<!DOCTYPE html>", "<html>", "<head>", f'  <link rel="stylesheet" href="{sibling}">',
           "  <title>bench</title>", "</head>", "<body>"]
    for n in names:
        out += [f'  <section id="{n}">', f'    <h2>{n}</h2>', f'    <a href="#{rng.choice(names)}">next</a>',
                "  </section>"]
    return out + ["</body>", "</html>"]


# extension, writer, weight
LANGUAGES = [
    ("rs", rust, 14), ("ts", typescript, 14), ("tsx", typescript, 4), ("js", javascript, 12),
    ("py", python, 14), ("go", go, 10), ("c", lambda r, n, s: c_like(r, n, s, False), 6),
    ("h", lambda r, n, s: c_like(r, n, s, False), 3), ("cpp", lambda r, n, s: c_like(r, n, s, True), 8),
    ("cs", csharp, 6), ("css", css, 4), ("html", html, 3), ("md", None, 2),
]


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    if sys.argv[1] in ("-h", "--help"):
        print(__doc__)
        return
    if sys.argv[1].startswith("-"):
        sys.exit(f"unknown option {sys.argv[1]}\n{__doc__}")
    root = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 5000
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 1217)
    weights = [w for _, _, w in LANGUAGES]
    serial = 0
    for i in range(count):
        ext, writer, _ = rng.choices(LANGUAGES, weights)[0]
        folder = os.path.join(root, f"pkg{i % 40}", f"mod{(i // 40) % 8}")
        os.makedirs(folder, exist_ok=True)
        stem = f"file{i}"
        sibling = f"file{i + 40 * 8}.{ext}" if ext != "md" else ""
        names = []
        for _ in range(rng.randint(8, 24)):
            serial += 1
            names.append(name(rng, serial))
        if writer is None:
            lines = ["# Notes", ""] + [f"- {n}" for n in names]
        else:
            lines = writer(rng, names, sibling.rsplit(".", 1)[0] if ext in ("rs", "py") else sibling)
        with open(os.path.join(folder, f"{stem}.{ext}"), "w", encoding="utf-8") as out:
            out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
