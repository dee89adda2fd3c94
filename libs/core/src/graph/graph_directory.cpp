// One level of the folder tree, from the store's shared directory snapshot.
#include "quorvane/core/graph/graphs.hpp"

#include "graph/graph_build.hpp"

#include "quorvane/core/path.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace quorvane::core {

namespace {

// The standard library has no hash for pairs. Multiplying the first half keeps the two ends from
// being interchangeable, as an edge from a to b is not the edge from b to a.
struct PairHash {
    std::size_t operator()(const std::pair<std::string, std::string>& key) const {
        return std::hash<std::string>()(key.first) * 1000003u ^ std::hash<std::string>()(key.second);
    }
};

std::string after_last_slash(std::string_view path) {
    const auto cut = path.rfind('/');
    return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

// Reduces the spellings of a level to one form: /src/a/ becomes src/a, while /, . and ./ all
// become empty, which means the root from here on. The result is a view into the caller's text and
// must not outlive it.
std::string_view normalize_level(std::string_view path) {
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    if (path == ".") return {};
    return path;
}

// Symbol and file counts and the language tally of every file under a prefix.
struct Rollup {
    std::uint64_t symbols = 0;
    std::uint64_t files = 0;
    std::map<std::string, std::uint64_t> languages;  // byte order: ties go to the smallest name

    void add(const GraphSnapshot& snapshot, const FileRecord& file) {
        const auto count = snapshot.symbol_counts.find(file.id);
        // A file with no entry in the symbol counts adds no symbols but is still counted as a
        // file.
        if (count != snapshot.symbol_counts.end()) symbols += static_cast<std::uint64_t>(count->second);
        ++files;
        // Files without a language stay out of the tally, so the tallies can add up to less than
        // the file count.
        if (file.language) ++languages[*file.language];
    }

    void fill(GraphNode& node) const {
        node.symbol_count = symbols;
        node.file_count = files;
        std::string dominant = "unknown";
        std::uint64_t best = 0;
        for (const auto& [language, tally] : languages) {
            // Only a strictly larger tally replaces the best so far, which is what makes the map's
            // order settle ties: with c at 3 and python at 3, c stays. With no tally at all the
            // answer remains "unknown".
            if (tally > best) {
                best = tally;
                dominant = language;
            }
        }
        node.dominant_language = std::move(dominant);
    }
};

// Calls `visit(file)` for every file whose relative path begins with `prefix`:
// a binary search to the first candidate, then a walk over the run.
template <typename Visit>
void for_files_under(const GraphSnapshot& snapshot, const std::string& prefix, Visit visit) {
    // Needs the paths in ascending order, as the snapshot keeps them: all paths sharing a prefix
    // then stand next to each other, and the walk can stop at the first mismatch. Callers end the
    // prefix with a slash, so that src/ does not take in src-old/x.c.
    const auto& sorted = snapshot.sorted_paths;
    auto it = std::lower_bound(
        sorted.begin(), sorted.end(), prefix,
        [](const std::pair<std::string, std::size_t>& entry, const std::string& key) { return entry.first < key; });
    for (; it != sorted.end() && it->first.starts_with(prefix); ++it) visit(snapshot.files[it->second]);
}

struct Children {
    std::vector<DirectoryRecord> directories;
    std::vector<FileRecord> files;
};

// Lists only the direct children, read from the store and not from the snapshot. At the root these
// are the rows without a parent.
Result<Children> level_children(Store& store, std::string_view level) {
    Children children;
    if (level.empty()) {
        for (auto& directory : QV_TRY(store.list_directories())) {
            if (!directory.parent_id) children.directories.push_back(std::move(directory));
        }
        for (auto& file : QV_TRY(store.list_files())) {
            if (!file.directory_id) children.files.push_back(std::move(file));
        }
        return children;
    }
    const auto directory = QV_TRY(store.get_directory(level));
    // An unknown directory is not an error: it gives no children, and the graph built from it ends
    // up without nodes or edges.
    if (!directory) return children;
    auto listing = QV_TRY(store.list_directory(directory->id));
    children.directories = std::move(listing.directories);
    children.files = std::move(listing.files);
    return children;
}

}  // namespace

// The result is empty when the root is nothing but slashes, so each caller below supplies its own
// substitute name.
std::string root_folder_name(const std::filesystem::path& root) {
    std::string text = path_text(root);
    while (!text.empty() && text.back() == '/') text.pop_back();
    return after_last_slash(text);
}

Result<nlohmann::json> build_directory_graph(Store& store, std::string_view path) {
    return build_directory_graph(store, path, std::nullopt);
}

// Builds the nodes of the children first, then the dependency edges between them, then the focus
// node and its parent. The order of the nodes matters: the trimming near the end finds folders,
// files and the last nodes by position alone.
Result<nlohmann::json> build_directory_graph(Store& store, std::string_view path,
                                             std::optional<std::size_t> most_nodes) {
    // The snapshot is shared through the store's memo, so it is only read here.
    const auto snapshot = QV_TRY(graph_snapshot(store, std::string(kDirectoryGraphKey)));
    const std::string level(normalize_level(path));
    const Children children = QV_TRY(level_children(store, level));

    std::vector<GraphNode> nodes;
    std::vector<GraphEdge> edges;
    // Maps a file to the node that stands for it at this level: its own node for a direct child,
    // or the child folder that holds it at whatever depth.
    std::unordered_map<std::int64_t, std::string> node_of_file;

    for (const auto& directory : children.directories) {
        GraphNode node(fmt::format("dir:{}", directory.id), "directory", after_last_slash(directory.path));
        node.path = directory.path;
        Rollup rollup;
        for_files_under(*snapshot, directory.path + "/", [&](const FileRecord& file) {
            rollup.add(*snapshot, file);
            // Claiming the whole subtree lifts deep relations to this level. Seen from src, a
            // relation from src/a/x.c to src/b/y.c becomes an edge from folder a to folder b.
            node_of_file[file.id] = node.id;
        });
        rollup.fill(node);
        nodes.push_back(std::move(node));
    }

    for (const auto& file : children.files) {
        // The children were read after the snapshot was obtained, so a file may be missing from
        // it; its path is then worked out from the row itself.
        const auto known = snapshot->path_by_id.find(file.id);
        const std::string relative =
            known != snapshot->path_by_id.end() ? known->second : strip_project_root(file.path, snapshot->root);
        GraphNode node(fmt::format("file:{}", file.id), "file", after_last_slash(relative));
        node.path = relative;
        node.language = file.language;
        const auto count = snapshot->symbol_counts.find(file.id);
        node.symbol_count = count == snapshot->symbol_counts.end() ? 0 : static_cast<std::uint64_t>(count->second);
        node_of_file[file.id] = node.id;
        nodes.push_back(std::move(node));
    }

    // The level above (every level but the root).
    struct Above {
        std::string id, name, path;
    };
    // For src/a this is parent:src with the path src; for src it is parent:root with an empty
    // path, named after the root folder. The root level has none.
    std::optional<Above> above;
    if (!level.empty()) {
        const auto cut = level.rfind('/');
        if (cut != std::string::npos) {
            std::string parent_path = level.substr(0, cut);
            above = Above{fmt::format("parent:{}", parent_path), after_last_slash(parent_path), parent_path};
        } else {
            std::string name = root_folder_name(snapshot->root);
            above = Above{"parent:root", name.empty() ? std::string("..") : std::move(name), std::string()};
        }
    }

    // Dependency edges between the level's parts, summed per pair.
    std::unordered_map<std::pair<std::string, std::string>, std::uint64_t, PairHash> dependencies;
    for (const auto& [file_id, node_id] : node_of_file) {
        const auto outgoing = snapshot->edges_by_file.find(file_id);
        if (outgoing == snapshot->edges_by_file.end()) continue;
        for (const auto& [target_file, count] : outgoing->second) {
            const auto target = node_of_file.find(target_file);
            // Relations that leave the level have no node to point at, and those inside one child
            // folder would be loops; both are dropped.
            if (target == node_of_file.end() || target->second == node_id) continue;
            // One pair of nodes can gather many entries, from different files or from separate
            // relation kinds between the same two files. Counts of 3 and 2 give a weight of 5.
            dependencies[{node_id, target->second}] += count;
        }
    }
    // The edges come out in the hash map's order, which is not sorted by weight or name.
    for (const auto& [pair, weight] : dependencies) {
        GraphEdge edge = detail::graph_edge(pair.first, pair.second, "dependency");
        edge.weight = weight;
        edges.push_back(std::move(edge));
    }

    // The focus node.
    std::optional<GraphNode> focus;
    // The focus is the level itself. Its totals take in every file below it, not just the direct
    // children, and at the root that is every file of the snapshot.
    if (level.empty()) {
        std::string name = root_folder_name(snapshot->root);
        focus.emplace("dir:root", "directory", name.empty() ? std::string("ROOT") : std::move(name));
        focus->path = ".";
        Rollup rollup;
        for (const auto& file : snapshot->files) rollup.add(*snapshot, file);
        rollup.fill(*focus);
    } else if (const auto directory = QV_TRY(store.get_directory(level))) {
        focus.emplace(fmt::format("dir:{}", directory->id), "directory", after_last_slash(level));
        focus->path = level;
        Rollup rollup;
        for_files_under(*snapshot, level + "/", [&](const FileRecord& file) { rollup.add(*snapshot, file); });
        rollup.fill(*focus);
    }

    if (focus) {
        for (const auto& directory : children.directories) {
            edges.push_back(detail::graph_edge(focus->id, fmt::format("dir:{}", directory.id), "contains"));
        }
        for (const auto& file : children.files) {
            edges.push_back(detail::graph_edge(focus->id, fmt::format("file:{}", file.id), "contains"));
        }
        if (above) edges.push_back(detail::graph_edge(above->id, focus->id, "contains"));
        // The focus goes in after all the children and before the parent, which the trimming
        // relies on.
        nodes.push_back(*focus);
    }

    if (above) {
        const bool linked = std::any_of(edges.begin(), edges.end(), [&](const GraphEdge& edge) {
            return edge.source == above->id || edge.target == above->id;
        });
        // The only edge that can name the parent is the one to the focus, so an unknown level does
        // not show a parent standing alone.
        if (linked) {
            GraphNode parent(above->id, "parent", "../" + above->name);
            parent.path = above->path;
            nodes.push_back(std::move(parent));
        }
    }

    nlohmann::json graph;
    graph["graph"] = "directory";
    graph["path"] = level;
    // These figures are taken before any trimming and so describe the full level. The focus counts
    // as a directory, the parent does not.
    graph["stats"] = {{"directories", children.directories.size() + (focus ? 1 : 0)},
                      {"files", children.files.size()},
                      {"edges", edges.size()}};
    // Held to what a view draws: the first children (folders, then files),
    // and always the focus and the level above (the last nodes), which hold
    // the drawing together; the edges between the nodes kept.
    const std::size_t child_count = children.directories.size() + children.files.size();
    // Every child added exactly one node, so what remains is the focus and the parent: 0, 1 or 2
    // nodes.
    const std::size_t ends = nodes.size() - child_count;
    if (most_nodes && nodes.size() > std::max(*most_nodes, ends)) {
        // With 30 folders, 70 files, both end nodes and a limit of 50, 48 children are kept and
        // positions 48 to 99 are erased. A limit below the number of end nodes keeps no children
        // but still leaves those nodes in.
        const std::size_t kept = *most_nodes > ends ? *most_nodes - ends : 0;
        nodes.erase(nodes.begin() + static_cast<std::ptrdiff_t>(kept),
                    nodes.begin() + static_cast<std::ptrdiff_t>(child_count));
        std::unordered_set<std::string> held;
        for (const auto& node : nodes) held.insert(node.id);
        const std::size_t all_edges = edges.size();
        // An edge survives only if both its ends do, so the drawing never refers to a node that
        // was cut.
        std::erase_if(edges, [&](const GraphEdge& edge) {
            return !edge.target || !held.contains(edge.source) || !held.contains(*edge.target);
        });
        // Folders stand first and so use up the allowance first. In the example above all 30 stay,
        // leaving room for 18 files, and the answer reports 0 directories and 52 files left out.
        // Without trimming there is no "more" member at all.
        const std::size_t folders_kept = std::min(kept, children.directories.size());
        graph["more"] = {{"directories", children.directories.size() - folders_kept},
                         {"edges", all_edges - edges.size()},
                         {"files", children.files.size() - (kept - folders_kept)}};
    }
    graph["nodes"] = graph_nodes_json(nodes);
    graph["edges"] = graph_edges_json(edges);
    return graph;
}

}  // namespace quorvane::core
