#include "quorvane/fs/dir_walker.hpp"

#include <memory>
#include <system_error>
#include <utility>
#include <vector>

namespace quorvane::fs {
namespace stdfs = std::filesystem;
namespace {

std::string error_text(const stdfs::path& path, const std::error_code& ec) {
    return path.string() + ": " + ec.message();
}

class WalkRun {
public:
    WalkRun(const WalkerBuilder& b, bool hidden, IgnoreFiles files, bool parents, bool require_git, bool global,
            const std::function<bool(const WalkerEntry&)>& keep, const std::function<void(WalkerItem)>& visit)
        : builder_(b), hidden_(hidden), files_(files), parents_(parents), require_git_(require_git),
          use_global_(global), keep_(keep), visit_(visit) {}

    void run() {
        const stdfs::path& root = builder_.root();
        std::error_code ec;
        auto st = stdfs::symlink_status(root, ec);
        if (ec || !stdfs::exists(st)) {
            const auto err = ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory);
            visit_(std::unexpected(FsError{FsError::Kind::Root, root, error_text(root, err)}));
            return;
        }
        if (stdfs::is_symlink(st)) {
            st = stdfs::status(root, ec);
            if (ec) {
                visit_(std::unexpected(FsError{FsError::Kind::Root, root, error_text(root, ec)}));
                return;
            }
        }
        visit_(WalkerEntry{root, 0, st.type()});
        if (!stdfs::is_directory(st)) return;

        if (use_global_) global_ = load_global_excludes();
        // Entries are matched by their absolute text, so every folder's rules
        // see them relative to that folder, the root's parents included.
        const stdfs::path abs_root = stdfs::absolute(root, ec).lexically_normal();
        if (parents_ && !ec) {
            std::vector<stdfs::path> above;
            for (auto p = abs_root.parent_path(); !p.empty(); p = p.parent_path()) {
                above.push_back(p);
                if (p == p.parent_path()) break;
            }
            for (auto it = above.rbegin(); it != above.rend(); ++it) push_folder(*it);
        }
        descend(root, ec ? root : abs_root, 0);
    }

private:
    void push_folder(const stdfs::path& abs_folder) {
        std::vector<std::string> errors;
        owned_.push_back(std::make_unique<DirMatchers>(load_dir_matchers(abs_folder, files_, &errors)));
        chain_.push_back(owned_.back().get());
        for (auto& e : errors) {
            visit_(std::unexpected(FsError{FsError::Kind::IgnoreFile, abs_folder, std::move(e)}));
        }
    }

    void pop_folder() {
        chain_.pop_back();
        owned_.pop_back();
    }

    void descend(const stdfs::path& dir, const stdfs::path& abs_dir, std::size_t depth) {
        push_folder(abs_dir);
        std::error_code ec;
        stdfs::directory_iterator it(dir, ec);
        if (ec) {
            visit_(std::unexpected(FsError{FsError::Kind::ListDir, dir, error_text(dir, ec)}));
            pop_folder();
            return;
        }
        for (; it != stdfs::directory_iterator(); it.increment(ec)) {
            const auto& de = *it;
            std::error_code tec;
            const auto type = de.symlink_status(tec).type();
            if (tec) {
                visit_(std::unexpected(FsError{FsError::Kind::Entry, de.path(), error_text(de.path(), tec)}));
                continue;
            }
            const bool is_dir = type == stdfs::file_type::directory;
            const auto name = de.path().filename();
            const stdfs::path abs_path = abs_dir / name;
            // Built per entry: descending below grows (and may move) the chain.
            const IgnoreChain chain{chain_, use_global_ ? &global_ : nullptr, require_git_};
            const auto decision = decide_ignore(chain, abs_path.native(), is_dir);
            if (decision == IgnoreMatch::Ignore) continue;
            if (decision == IgnoreMatch::None && hidden_ && is_hidden_name(name.native())) continue;
            WalkerEntry entry{de.path(), depth + 1, type};
            if (keep_ && !keep_(entry)) continue;
            visit_(std::move(entry));
            if (is_dir) descend(de.path(), abs_path, depth + 1);
        }
        if (ec) visit_(std::unexpected(FsError{FsError::Kind::ListDir, dir, error_text(dir, ec)}));
        pop_folder();
    }

    const WalkerBuilder& builder_;
    bool hidden_;
    IgnoreFiles files_;
    bool parents_;
    bool require_git_;
    bool use_global_;
    const std::function<bool(const WalkerEntry&)>& keep_;
    const std::function<void(WalkerItem)>& visit_;
    GitignoreMatcher global_;
    std::vector<std::unique_ptr<DirMatchers>> owned_;
    std::vector<const DirMatchers*> chain_;
};

}  // namespace

WalkerBuilder::WalkerBuilder(stdfs::path root) : root_(std::move(root)) {}

WalkerBuilder& WalkerBuilder::hidden(bool yes) { hidden_ = yes; return *this; }
WalkerBuilder& WalkerBuilder::ignore(bool yes) { ignore_ = yes; return *this; }
WalkerBuilder& WalkerBuilder::git_ignore(bool yes) { git_ignore_ = yes; return *this; }
WalkerBuilder& WalkerBuilder::git_exclude(bool yes) { git_exclude_ = yes; return *this; }
WalkerBuilder& WalkerBuilder::git_global(bool yes) { git_global_ = yes; return *this; }
WalkerBuilder& WalkerBuilder::parents(bool yes) { parents_ = yes; return *this; }
WalkerBuilder& WalkerBuilder::require_git(bool yes) { require_git_ = yes; return *this; }

WalkerBuilder& WalkerBuilder::filter_entry(std::function<bool(const WalkerEntry&)> keep) {
    keep_ = std::move(keep);
    return *this;
}

void WalkerBuilder::walk(const std::function<void(WalkerItem)>& visit) const {
    WalkRun run(*this, hidden_, IgnoreFiles{ignore_, git_ignore_, git_exclude_}, parents_, require_git_, git_global_,
                keep_, visit);
    run.run();
}

}  // namespace quorvane::fs
