/*
 * Gives tests a directory that is removed with its object, helpers to write and read whole files,
 * and environment changes that are undone at the end of a scope.
 */
#include "quorvane/testing/temp_dir.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quorvane::testing {

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qv-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    // mkdtemp has filled in the X's in place. Resolving symlinks makes path_ comparable with paths
    // that other code has resolved.
    path_ = std::filesystem::canonical(tmpl);
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write(const std::string& rel, const std::string& content) const {
    auto p = path_ / rel;
    write_file(p, content);
    return p;
}

void write_file(const std::filesystem::path& path, std::string_view content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

std::string TempDir::read(const std::string& rel) const { return read_file(path_ / rel); }

// A file that can't be opened yields an empty string, the same as an empty file.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// An empty optional unsets the variable. The old value is copied before the change, as setenv may
// invalidate getenv's pointer; scopes for the same name must end in reverse order.
ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* v = std::getenv(name_.c_str())) old_ = v;
    if (value)
        ::setenv(name_.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (old_)
        ::setenv(name_.c_str(), old_->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

}  // namespace quorvane::testing
