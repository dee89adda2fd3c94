// The heap: an address-ordered free list with coalescing over memory.grow. A
// freed block that ends at the top of the heap lowers the top, so a page that
// unfolds the same shape again and again reuses the same bytes and the memory
// does not creep upwards.
#include "base.hpp"

extern "C" {
extern unsigned char __heap_base;

// The loops below must stay loops: these are the functions the compiler lowers
// its own copies to.
void* memcpy(void* to, const void* from, usize n) {
    u8* d = static_cast<u8*>(to);
    const u8* s = static_cast<const u8*>(from);
    if ((((usize)d | (usize)s | n) & 3) == 0) {
        u32* dw = reinterpret_cast<u32*>(d);
        const u32* sw = reinterpret_cast<const u32*>(s);
        for (usize i = 0; i < n / 4; i++) dw[i] = sw[i];
        return to;
    }
    for (usize i = 0; i < n; i++) d[i] = s[i];
    return to;
}

void* memmove(void* to, const void* from, usize n) {
    u8* d = static_cast<u8*>(to);
    const u8* s = static_cast<const u8*>(from);
    if (d < s) {
        for (usize i = 0; i < n; i++) d[i] = s[i];
    } else {
        for (usize i = n; i > 0; i--) d[i - 1] = s[i - 1];
    }
    return to;
}

void* memset(void* to, int value, usize n) {
    u8* d = static_cast<u8*>(to);
    for (usize i = 0; i < n; i++) d[i] = static_cast<u8>(value);
    return to;
}
}

namespace uv {
namespace {

constexpr u32 kHeader = 16;
constexpr u32 kUsed = 0x55564b31;  // "UVK1"
constexpr u32 kFree = 0x55564b30;
constexpr u32 kPage = 65536;

struct Block {
    u32 size;  // header included, a multiple of 16
    u32 tag;
    Block* next;  // free blocks only, in address order
    u32 pad;
};

u8* heap_start = nullptr;
u8* heap_top = nullptr;
Block* free_list = nullptr;

void init() {
    if (heap_start) return;
    usize base = (reinterpret_cast<usize>(&__heap_base) + 15) & ~static_cast<usize>(15);
    heap_start = heap_top = reinterpret_cast<u8*>(base);
}

bool ensure(u64 end) {
    u64 have = static_cast<u64>(__builtin_wasm_memory_size(0)) * kPage;
    if (end <= have) return true;
    u64 pages = (end - have + kPage - 1) / kPage;
    return __builtin_wasm_memory_grow(0, static_cast<usize>(pages)) != static_cast<usize>(-1);
}

}  // namespace

void* mem_alloc(u32 size) {
    init();
    if (size > 0x7fff0000u) return nullptr;
    u32 need = (size + kHeader + 15) & ~15u;
    Block* prev = nullptr;
    for (Block* b = free_list; b; prev = b, b = b->next) {
        if (b->size < need) continue;
        if (b->size - need >= 64) {
            Block* rest = reinterpret_cast<Block*>(reinterpret_cast<u8*>(b) + need);
            rest->size = b->size - need;
            rest->tag = kFree;
            rest->next = b->next;
            b->size = need;
            (prev ? prev->next : free_list) = rest;
        } else {
            (prev ? prev->next : free_list) = b->next;
        }
        b->tag = kUsed;
        b->next = nullptr;
        return reinterpret_cast<u8*>(b) + kHeader;
    }
    u64 end = reinterpret_cast<usize>(heap_top) + static_cast<u64>(need);
    if (end > 0xfffffff0ull || !ensure(end)) return nullptr;
    Block* b = reinterpret_cast<Block*>(heap_top);
    b->size = need;
    b->tag = kUsed;
    b->next = nullptr;
    heap_top += need;
    return reinterpret_cast<u8*>(b) + kHeader;
}

bool mem_owns(const void* p) {
    init();
    const u8* q = static_cast<const u8*>(p);
    if (!q || q < heap_start + kHeader || q >= heap_top || (reinterpret_cast<usize>(q) & 15)) return false;
    const Block* b = reinterpret_cast<const Block*>(q - kHeader);
    return b->tag == kUsed && b->size >= kHeader &&
           b->size <= static_cast<u32>(heap_top - reinterpret_cast<const u8*>(b));
}

void mem_free(void* p) {
    if (!mem_owns(p)) return;
    Block* b = reinterpret_cast<Block*>(static_cast<u8*>(p) - kHeader);
    b->tag = kFree;
    Block* prev = nullptr;
    Block* next = free_list;
    while (next && next < b) {
        prev = next;
        next = next->next;
    }
    b->next = next;
    (prev ? prev->next : free_list) = b;
    if (next && reinterpret_cast<u8*>(b) + b->size == reinterpret_cast<u8*>(next)) {
        b->size += next->size;
        b->next = next->next;
    }
    if (prev && reinterpret_cast<u8*>(prev) + prev->size == reinterpret_cast<u8*>(b)) {
        prev->size += b->size;
        prev->next = b->next;
        b = prev;
    }
    // the last block goes back to the top of the heap
    if (!b->next && reinterpret_cast<u8*>(b) + b->size == heap_top) {
        Block* before = nullptr;
        for (Block* c = free_list; c && c != b; c = c->next) before = c;
        (before ? before->next : free_list) = nullptr;
        heap_top = reinterpret_cast<u8*>(b);
    }
}

bool sort_pairs(u64* keys, u32* vals, u32 n) {
    if (n < 2) return true;
    if (n <= 32) {
        // small lists (one per tiny island) are sorted in place: a radix pass
        // would cost more in clearing its counts than in sorting
        for (u32 i = 1; i < n; i++) {
            u64 k = keys[i];
            u32 v = vals[i];
            u32 j = i;
            for (; j > 0 && keys[j - 1] > k; j--) keys[j] = keys[j - 1], vals[j] = vals[j - 1];
            keys[j] = k;
            vals[j] = v;
        }
        return true;
    }
    // 8-bit digits below 64k entries, 16-bit above; digits all keys share are skipped
    const u32 bits = n < 65536 ? 8 : 16;
    const u32 buckets = 1u << bits;
    const u64 mask = buckets - 1;
    Buf<u64> k2;
    Buf<u32> v2;
    Buf<u32> count;
    if (!k2.resize(n) || !v2.resize(n) || !count.resize(buckets)) return false;
    u64 any = 0, every = ~0ull;
    for (u32 i = 0; i < n; i++) any |= keys[i], every &= keys[i];
    const u64 varies = any ^ every;
    u64* ka = keys;
    u32* va = vals;
    u64* kb = k2.p;
    u32* vb = v2.p;
    for (u32 shift = 0; shift < 64; shift += bits) {
        if (((varies >> shift) & mask) == 0) continue;
        for (u32 i = 0; i < buckets; i++) count[i] = 0;
        for (u32 i = 0; i < n; i++) count[(ka[i] >> shift) & mask]++;
        u32 sum = 0;
        for (u32 i = 0; i < buckets; i++) {
            u32 c = count[i];
            count[i] = sum;
            sum += c;
        }
        for (u32 i = 0; i < n; i++) {
            u32 at = count[(ka[i] >> shift) & mask]++;
            kb[at] = ka[i];
            vb[at] = va[i];
        }
        swap(ka, kb);
        swap(va, vb);
    }
    if (ka != keys) {
        memcpy(keys, ka, static_cast<usize>(n) * sizeof(u64));
        memcpy(vals, va, static_cast<usize>(n) * sizeof(u32));
    }
    return true;
}

}  // namespace uv
