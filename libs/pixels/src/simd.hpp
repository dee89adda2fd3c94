#pragma once
// Hot loops are built once per instruction set and picked at load time, so one
// binary runs everywhere and uses the widest vectors the processor has. The
// library is built with -ffp-contract=off: no clone fuses a multiply and an
// add, so every clone gives the same bits.
#define QV_PIXELS_CLONES [[gnu::target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")]]
