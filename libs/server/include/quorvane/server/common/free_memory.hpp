#pragma once
// Handing the C allocator's free memory back to the system, for work that
// allocates much in one burst (the allocator's settings are start-up's:
// app/allocator.hpp).
namespace quorvane::server {

// Gives the free memory of every heap back to the system (after a burst of
// work that allocated much, such as an index build).
void release_free_memory();

}  // namespace quorvane::server
