#!/usr/bin/env python3
"""Writes a large C tree shaped like an embedded operating system's sources.

    gen_c_tree.py <folder> [files (default 20000)] [seed (default 133)]

Folders of architectures, chips, boards, drivers, file systems, networking
and public headers; every .c file has a licence comment, includes, macros,
structures, prototypes and functions whose bodies call functions of other
files (many of the names are defined in several places, as each
architecture defines its own `up_*` and each driver its own `*_open`), with
`#ifdef CONFIG_*` blocks and the FAR/CODE/packed-struct macros that make
tree-sitter recover from errors. About one file in four is a header. The
same seed gives the same tree (about 8 KB a file).
"""
import os
import random
import sys

AREAS = [
    ("arch", 0.34), ("drivers", 0.22), ("fs", 0.08), ("net", 0.08), ("sched", 0.04), ("mm", 0.02),
    ("libs/libc", 0.10), ("include/nuttx", 0.08), ("boards", 0.04),
]
ARCHES = ["arm", "risc-v", "xtensa", "mips", "avr", "sim", "x86_64", "renesas", "z80", "hc"]
CHIPS = ["stm32", "nrf52", "samd5e", "imxrt", "lpc17", "esp32", "rp2040", "tiva", "kinetis", "sam34",
         "efm32", "gd32", "bl602", "k210", "mpfs", "pic32mz", "at90usb", "ez80", "rx65n", "cxd56"]
WORDS = ["init", "setup", "reset", "open", "close", "read", "write", "ioctl", "poll", "start", "stop", "irq",
         "interrupt", "dma", "clock", "gpio", "timer", "uart", "spi", "i2c", "can", "usb", "eth", "mac", "phy",
         "lock", "unlock", "alloc", "free", "buffer", "queue", "event", "notify", "register", "unregister",
         "enable", "disable", "config", "status", "transfer", "receive", "send", "attach", "detach", "wait"]
# Defined once per architecture or chip: the namesakes that make targets ambiguous.
COMMON = ["up_initialize", "up_irqinitialize", "up_timer_initialize", "up_lowputc", "up_putc", "up_udelay",
          "up_mdelay", "up_enable_irq", "up_disable_irq", "up_earlyserialinit", "up_serialinit",
          "board_app_initialize", "board_late_initialize", "arm_ack_irq", "up_idle", "up_systemreset"]


def words(rng, n):
    return "_".join(rng.choice(WORDS) for _ in range(n))


def licence(rel):
    return ["/****************************************************************************",
            f" * {rel}", " *",
            " * Licensed to the Apache Software Foundation (ASF) under one or more",
            " * contributor license agreements.  See the NOTICE file distributed with",
            " * this work for additional information regarding copyright ownership.  The",
            " * ASF licenses this file to you under the Apache License, Version 2.0 (the",
            " * \"License\"); you may not use this file except in compliance with the",
            " * License.  You may obtain a copy of the License at", " *",
            " *   http://www.apache.org/licenses/LICENSE-2.0", " *",
            " * Unless required by applicable law or agreed to in writing, software",
            " * distributed under the License is distributed on an \"AS IS\" BASIS, WITHOUT",
            " * WARRANTIES OR CONDITIONS OF ANY KIND, either express or implied.  See the",
            " * License for the specific language governing permissions and limitations",
            " * under the License.", " *",
            " ****************************************************************************/", ""]


def section(title):
    return ["/****************************************************************************",
            f" * {title}", " ****************************************************************************/", ""]


def struct_def(rng, sname):
    fields = []
    for _ in range(rng.randint(3, 9)):
        fields.append(rng.choice([f"  uint32_t {words(rng, 1)}_{rng.randint(0, 99)};",
                                  f"  FAR struct {words(rng, 2)}_s *{words(rng, 1)};",
                                  f"  volatile uint8_t {words(rng, 1)}[{rng.randint(2, 64)}];",
                                  f"  CODE int (*{words(rng, 1)})(FAR void *arg, int value);",
                                  f"  sem_t {words(rng, 1)}sem;"]))
    if rng.random() < 0.15:
        return [f"begin_packed_struct struct {sname}", "{"] + fields + ["} end_packed_struct;", ""]
    return [f"struct {sname}", "{"] + fields + ["};", ""]


def function(rng, fname, callees, static):
    head = "static " if static else ""
    out = [f"{head}int {fname}(FAR struct {words(rng, 2)}_s *priv, int arg)", "{",
           "  irqstate_t flags;", "  int ret = OK;", ""]
    for _ in range(rng.randint(3, 12)):
        c = rng.choice(callees)
        kind = rng.random()
        if kind < 0.2:
            out += [f"#ifdef CONFIG_{words(rng, 2).upper()}", f"  ret = {c}(priv, arg);",
                    "  if (ret < 0)", "    {", f"      _err(\"ERROR: {c} failed: %d\\n\", ret);",
                    "      return ret;", "    }", "#endif", ""]
        elif kind < 0.35:
            out += ["  flags = enter_critical_section();", f"  {c}(priv, arg);",
                    "  leave_critical_section(flags);", ""]
        elif kind < 0.5:
            out += [f"  for (int i = 0; i < {rng.randint(2, 32)}; i++)", "    {",
                    f"      putreg32({c}(priv, i), priv->base + {hex(rng.randint(0, 4096))});", "    }", ""]
        else:
            out += [f"  ret = {c}(priv, arg + {rng.randint(1, 9)});"]
    return out + ["", "  return ret;", "}", ""]


def source(rng, rel, own, callees, header_names):
    out = licence(rel) + section("Included Files") + ["#include <nuttx/config.h>", "", "#include <stdint.h>",
                                                       "#include <errno.h>", "#include <debug.h>", ""]
    out += [f"#include \"{h}\"" for h in header_names] + [""]
    out += section("Pre-processor Definitions")
    for _ in range(rng.randint(2, 8)):
        out.append(f"#define {words(rng, 2).upper()}_{rng.randint(0, 99)} ({rng.randint(0, 1 << 16)})")
    out += [f"#define {words(rng, 1).upper()}_REG(n) (CONFIG_BASE + ((n) << 2))", ""]
    out += section("Private Types")
    for _ in range(rng.randint(1, 3)):
        out += struct_def(rng, f"{words(rng, 2)}_s")
    out += section("Private Function Prototypes")
    statics = own[: len(own) // 2]
    for f in statics:
        out.append(f"static int {f}(FAR struct {words(rng, 2)}_s *priv, int arg);")
    out += [""] + section("Private Functions")
    for f in statics:
        out += function(rng, f, callees + statics, True)
    out += section("Public Functions")
    for f in own[len(own) // 2:]:
        out += [f"/* Name: {f}", " *", " * Description:", f" *   {words(rng, 6).replace('_', ' ')}.", " */", ""]
        out += function(rng, f, callees + statics, False)
    return out


def header(rng, rel, declared):
    guard = "__" + rel.upper().replace("/", "_").replace(".", "_").replace("-", "_")
    out = licence(rel) + [f"#ifndef {guard}", f"#define {guard}", ""] + section("Included Files")
    out += ["#include <nuttx/config.h>", "#include <stdint.h>", ""] + section("Pre-processor Definitions")
    for _ in range(rng.randint(4, 16)):
        out.append(f"#define {words(rng, 2).upper()}_{rng.randint(0, 999)} (1 << {rng.randint(0, 31)})")
    out += [""] + section("Public Types")
    for _ in range(rng.randint(1, 4)):
        out += struct_def(rng, f"{words(rng, 2)}_s")
    out += ["typedef CODE int (*" + words(rng, 2) + "_t)(FAR void *arg);", ""]
    out += section("Public Function Prototypes") + ["#ifdef __cplusplus", '#define EXTERN extern "C"',
                                                     'extern "C"', "{", "#else", "#define EXTERN extern", "#endif", ""]
    for f in declared:
        out += [f"int {f}(FAR struct {words(rng, 2)}_s *priv, int arg);"]
    return out + ["", "#undef EXTERN", "#ifdef __cplusplus", "}", "#endif", "", f"#endif /* {guard} */"]


def folder_for(rng, i):
    area = rng.choices([a for a, _ in AREAS], [w for _, w in AREAS])[0]
    if area == "arch":
        arch = ARCHES[i % len(ARCHES)]
        return f"arch/{arch}/src/{rng.choice(CHIPS)}", arch
    if area == "boards":
        arch = rng.choice(ARCHES)
        return f"boards/{arch}/{rng.choice(CHIPS)}/{rng.choice(CHIPS)}-board{rng.randint(0, 5)}/src", arch
    if area == "drivers":
        return f"drivers/{rng.choice(WORDS)}", None
    if area == "include/nuttx":
        return f"include/nuttx/{rng.choice(WORDS)}", None
    return f"{area}/{rng.choice(WORDS)}", None


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    if sys.argv[1] in ("-h", "--help"):
        print(__doc__)
        return
    if sys.argv[1].startswith("-"):
        sys.exit(f"unknown option {sys.argv[1]}\n{__doc__}")
    root = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 20000
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 133)
    # Every file's public functions, known before any is written, so calls
    # reach across the whole tree.
    plan = []
    pool = []
    for i in range(count):
        folder, arch = folder_for(rng, i)
        is_header = rng.random() < 0.25 or folder.startswith("include/")
        prefix = folder.rsplit("/", 1)[-1].replace("-", "_")
        own = [f"{prefix}_{words(rng, 2)}_{i}_{k}" for k in range(rng.randint(4, 14))]
        if arch and not is_header and rng.random() < 0.3:
            own.append(rng.choice(COMMON))  # this architecture's own copy
        plan.append((folder, i, is_header, own))
        pool.extend(own)
    headers = [f"{folder}/file{i}.h" for folder, i, is_header, _ in plan if is_header]
    for folder, i, is_header, own in plan:
        rel = f"{folder}/file{i}.{'h' if is_header else 'c'}"
        if is_header:
            lines = header(rng, rel, own)
        else:
            callees = rng.sample(pool, 12) + rng.sample(COMMON, 2)
            includes = [h.split("/", 1)[-1] for h in rng.sample(headers, min(len(headers), 4))] if headers else []
            lines = source(rng, rel, own, callees, includes)
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as out:
            out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
