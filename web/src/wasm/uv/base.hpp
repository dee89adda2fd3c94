// Freestanding basics of the UV engine: fixed-width types, the heap, growable
// buffers, a radix sort and the few maths helpers the solvers need. No libc:
// the module is built for wasm32 with no imports, so everything it calls is here
// or a compiler builtin that lowers to one WebAssembly instruction.
#pragma once

typedef unsigned char u8;
typedef unsigned int u32;
typedef int i32;
typedef unsigned long long u64;
typedef __SIZE_TYPE__ usize;

extern "C" {
void* memcpy(void* to, const void* from, usize n);
void* memmove(void* to, const void* from, usize n);
void* memset(void* to, int value, usize n);
}

namespace uv {

constexpr u32 kNone = 0xffffffffu;

// The heap over the module's memory (alloc.cpp). Every block is 16-byte
// aligned; mem_alloc answers null when the memory cannot grow any further.
void* mem_alloc(u32 size);
void mem_free(void* p);
// Frees only what mem_alloc handed out; anything else is ignored.
bool mem_owns(const void* p);

inline double sqrt(double x) { return x > 0 ? __builtin_sqrt(x) : 0; }
inline double fabs(double x) { return __builtin_fabs(x); }
inline bool finite(double x) { return x - x == 0; }
template <class T>
inline T min(T a, T b) {
    return a < b ? a : b;
}
template <class T>
inline T max(T a, T b) {
    return a < b ? b : a;
}
template <class T>
inline T clamp(T x, T lo, T hi) {
    return x < lo ? lo : (x > hi ? hi : x);
}
template <class T>
inline void swap(T& a, T& b) {
    T t = a;
    a = b;
    b = t;
}

// An owned array of trivially copyable values. Growth failures are reported
// by the bool of resize/push, never by a null write.
template <class T>
struct Buf {
    T* p = nullptr;
    u32 n = 0;
    u32 cap = 0;

    Buf() = default;
    Buf(const Buf&) = delete;
    Buf& operator=(const Buf&) = delete;
    ~Buf() { release(); }

    void release() {
        if (p) mem_free(p);
        p = nullptr;
        n = cap = 0;
    }
    bool reserve(u32 want) {
        if (want <= cap) return true;
        if (want > 0x7fffffffu / sizeof(T)) return false;
        u32 grown = cap < 16 ? 16 : cap + cap / 2;
        if (grown < want || grown > 0x7fffffffu / sizeof(T)) grown = want;
        T* q = static_cast<T*>(mem_alloc(grown * sizeof(T)));
        if (!q) return false;
        if (n) memcpy(q, p, n * sizeof(T));
        if (p) mem_free(p);
        p = q;
        cap = grown;
        return true;
    }
    bool resize(u32 m) {
        if (!reserve(m)) return false;
        n = m;
        return true;
    }
    // resize and set every entry to `value`
    bool assign(u32 m, T value) {
        if (!resize(m)) return false;
        for (u32 i = 0; i < m; i++) p[i] = value;
        return true;
    }
    bool push(const T& v) {
        if (n == cap && !reserve(n + 1)) return false;
        p[n++] = v;
        return true;
    }
    // hands the block over to the caller, who frees it with mem_free
    T* take() {
        T* q = p;
        p = nullptr;
        n = cap = 0;
        return q;
    }
    T& operator[](u32 i) { return p[i]; }
    const T& operator[](u32 i) const { return p[i]; }
};

// Sorts `keys` ascending carrying `vals` along (stable LSD radix, 16 bits a pass).
// Answers false when the scratch space cannot be had.
bool sort_pairs(u64* keys, u32* vals, u32 n);

struct V3 {
    double x, y, z;
};
inline V3 sub(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline double dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline double len(V3 a) { return sqrt(dot(a, a)); }

}  // namespace uv
