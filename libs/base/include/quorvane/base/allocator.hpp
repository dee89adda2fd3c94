#pragma once
// The programs' settings of the C allocator, so that resident memory follows
// what the process uses rather than the most it ever used. The server and
// the index build's benchmark use the same ones.
namespace quorvane::base {

// Empties `value` and frees what it holds. `value = {}` does not for the
// standard containers: it picks their initializer-list assignment, which
// keeps a vector's buffer and a hash table's buckets.
template <class T>
void free_all(T& value) {
    value = T();
}

// Call once, first thing in the process.
void configure_allocator();

// Starts a thread that, once a second, gives the heaps' free memory back to
// the system when they hold more than a few megabytes of it: under a steady
// load of many requests, what one request freed otherwise stays resident.
void keep_releasing_free_memory();

// Gives the free memory of every heap back to the system now (after a burst
// of work that allocated much, such as an index build).
void release_free_memory();

}  // namespace quorvane::base
