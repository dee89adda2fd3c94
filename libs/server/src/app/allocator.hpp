#pragma once
// The server's settings of the C allocator, so that its resident memory
// follows what it uses rather than the most it ever used.
namespace quorvane::server {

// Call once, first thing in the process.
void configure_allocator();

// Starts a thread that, once a second, gives the heaps' free memory back to
// the system when they hold more than a few megabytes of it: under a steady
// load of many requests, what one request freed otherwise stays resident.
void keep_releasing_free_memory();

}  // namespace quorvane::server
