#pragma once
// A Unix socket that a fake program started by the code under test connects
// to and reports on, one line per note. The test waits on the notes (and on
// the end of the connection, which comes once every holder of the program's
// end has gone) instead of sleeping.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace quorvane::testing {

class NoteListener {
public:
    // Listens on `socket_path` (at most 107 bytes long).
    explicit NoteListener(std::filesystem::path socket_path);
    ~NoteListener();
    NoteListener(const NoteListener&) = delete;
    NoteListener& operator=(const NoteListener&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // The next line (without its "\n"), accepting the connection on first
    // use; none at the end of the connection or when `timeout` passes first
    // (ended() tells which).
    std::optional<std::string> next_line(std::chrono::milliseconds timeout);
    // Reads and drops lines until the connection ends; false when `timeout`
    // passes first.
    bool wait_end(std::chrono::milliseconds timeout);
    bool ended() const { return ended_; }

private:
    bool wait_readable(int fd, std::chrono::steady_clock::time_point deadline);

    std::filesystem::path path_;
    int listener_ = -1;
    int connection_ = -1;
    std::string buffer_;
    bool ended_ = false;
};

}  // namespace quorvane::testing
