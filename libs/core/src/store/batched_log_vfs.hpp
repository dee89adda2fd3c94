#pragma once
// The index writer's file layer: the system's own, with the write-ahead log's
// writes gathered into large ones.
#include <string>

namespace quorvane::core::detail {

// The name of a SQLite file layer (VFS) that passes every call to the
// system's default one, except that the writes of a write-ahead log that
// follow one another are gathered in memory and reach the file as one write
// of up to 128 KiB. SQLite writes each frame of the log as two writes (its
// 24-byte header and its page), so a commit of 15,000 pages made 30,000
// system calls, each of which the kernel's page cache handles page by page.
//
// The gathered writes reach the file before anything can read them: before
// any read, sync, truncation, size query or file control of the log, before
// the log is closed, and before the write-ahead index announces new frames
// to other connections (the database file's shared-memory barrier, which
// SQLite calls between writing the frames of a commit and publishing them).
// A crash loses nothing a commit had: the sync that makes a commit durable
// comes after the gathered writes reached the file.
//
// Registered with SQLite on the first call; never the default layer.
const std::string& batched_log_vfs_name();

}  // namespace quorvane::core::detail
