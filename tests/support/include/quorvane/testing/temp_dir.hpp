#pragma once
// Test helpers: a temporary folder removed at the end of the test, and an
// environment variable override restored on scope exit.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::testing {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

    // Writes `content` to path()/rel, creating parent folders.
    std::filesystem::path write(const std::string& rel, const std::string& content) const;
    std::string read(const std::string& rel) const;

private:
    std::filesystem::path path_;
};

class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// Reads a whole file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);
// Writes `content` as the whole file, creating its parent folders.
void write_file(const std::filesystem::path& path, std::string_view content);

}  // namespace quorvane::testing
