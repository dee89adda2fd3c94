#include "grep_walk.hpp"

#include <quorvane/core/path.hpp>
#include <quorvane/fs/folder_walk.hpp>
#include <quorvane/fs/walk.hpp>

#include <tbb/task_group.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

namespace quorvane::agent_tools::detail {
namespace {

// Consecutive files of a folder searched by one task: enough to outweigh a
// task's cost, few enough to spread a large folder over the cores.
constexpr std::size_t kFilesPerTask = 8;

struct FolderNode;

// One kept entry of a folder, in listing order: a file with what it gave, or
// a folder the walk enters.
struct Slot {
    std::string path;
    FileOutcome outcome;
    std::unique_ptr<FolderNode> folder;
};

struct FolderNode {
    std::vector<Slot> slots;
    // The listing and every task of files still running; the folder's slots
    // can be taken once none is.
    std::atomic<std::size_t> running{1};
    std::atomic<bool> ready{false};
};

class OrderedSearch {
public:
    OrderedSearch(const fs::FolderWalk& walk, const SearchFile& search, const TakeOutcome& take)
        : walk_(walk), search_(search), take_(take) {}

    void run(std::shared_ptr<const fs::WalkFolder> root) {
        cursor_.push_back({&root_, 0});
        group_.run([this, root = std::move(root)] { list(*root, root_); });
        group_.wait();
    }

private:
    void list(const fs::WalkFolder& folder, FolderNode& node) {
        if (stopped_.load(std::memory_order_relaxed)) return finish_one(node);
        std::vector<std::shared_ptr<const fs::WalkFolder>> folders;
        walk_.list(folder, [&](fs::ListedEntry listed) {
            if (stopped_.load(std::memory_order_relaxed)) return false;
            if (!listed.item) return true;
            if (listed.folder) {
                node.slots.push_back(Slot{{}, {}, std::make_unique<FolderNode>()});
                folders.push_back(std::move(listed.folder));
            } else if (listed.item->type == std::filesystem::file_type::regular) {
                node.slots.push_back(Slot{core::path_text(listed.item->path), {}, nullptr});
            }
            return true;
        });
        // The slots no longer move. Tasks are handed out last first: this
        // thread takes the most recent one next, which keeps it at the front
        // of the walk while other threads take the far end.
        std::vector<std::pair<std::size_t, std::size_t>> batches;
        for (std::size_t i = 0; i < node.slots.size();) {
            if (node.slots[i].folder) {
                ++i;
                continue;
            }
            std::size_t end = i;
            while (end < node.slots.size() && !node.slots[end].folder && end - i < kFilesPerTask) ++end;
            batches.emplace_back(i, end);
            i = end;
        }
        node.running.fetch_add(batches.size(), std::memory_order_relaxed);
        std::size_t next_folder = folders.size();
        for (std::size_t s = node.slots.size(); s-- > 0;) {
            if (!node.slots[s].folder) continue;
            FolderNode* child = node.slots[s].folder.get();
            group_.run([this, child, sub = std::move(folders[--next_folder])] { list(*sub, *child); });
        }
        for (auto it = batches.rbegin(); it != batches.rend(); ++it) {
            group_.run([this, &node, range = *it] {
                for (std::size_t i = range.first; i < range.second; ++i) {
                    if (stopped_.load(std::memory_order_relaxed)) break;
                    search_(node.slots[i].path, node.slots[i].outcome);
                }
                finish_one(node);
            });
        }
        finish_one(node);
    }

    void finish_one(FolderNode& node) {
        if (node.running.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
        node.ready.store(true, std::memory_order_release);
        advance();
    }

    // Takes every outcome the walk has ready, in walk order.
    void advance() {
        const std::lock_guard lock(cursor_mutex_);
        while (!cursor_.empty() && !stopped_.load(std::memory_order_relaxed)) {
            auto& [node, next] = cursor_.back();
            if (!node->ready.load(std::memory_order_acquire)) return;
            if (next == node->slots.size()) {
                cursor_.pop_back();
                continue;
            }
            Slot& slot = node->slots[next++];
            if (slot.folder) {
                cursor_.push_back({slot.folder.get(), 0});
            } else if (!take_(slot.outcome)) {
                stopped_.store(true, std::memory_order_relaxed);
            } else {
                slot.outcome = FileOutcome{};
            }
        }
    }

    const fs::FolderWalk& walk_;
    const SearchFile& search_;
    const TakeOutcome& take_;
    FolderNode root_;
    std::mutex cursor_mutex_;
    std::vector<std::pair<FolderNode*, std::size_t>> cursor_;  // the folders being taken, outermost first
    std::atomic<bool> stopped_{false};
    tbb::task_group group_;
};

}  // namespace

void search_in_walk_order(const std::filesystem::path& target, const SearchFile& search, const TakeOutcome& take) {
    fs::WalkerBuilder builder(target);
    fs::configure_walker(builder);
    const fs::FolderWalk walk(builder);
    const auto& root = walk.root();
    if (!root.item) return;
    if (root.folder) {
        OrderedSearch(walk, search, take).run(root.folder);
    } else if (root.item->type == std::filesystem::file_type::regular) {
        FileOutcome outcome;
        search(core::path_text(root.item->path), outcome);
        take(outcome);
    }
}

}  // namespace quorvane::agent_tools::detail
