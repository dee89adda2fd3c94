// The whole project at file level: files, folders, containment and the
// aggregated file-to-file relations. Nothing is kept between calls.
//
// Two writers share one read of the index: a nlohmann::json tree, and the
// same answer's text written straight into a string (what the route sends;
// for a large project the tree costs several times the text). Both list the
// nodes and edges in one order and name them the same way.
#include "quorvane/core/graph/graphs.hpp"

#include "graph/graph_build.hpp"
#include "graph/json_text.hpp"

#include "quorvane/core/path.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace quorvane::core {

// Converting each node's ordered JSON to nlohmann::json sorts its keys by name, which is why the
// text writer below emits members in byte order. An empty span gives an empty array.
// build_file_graph uses this as well.
nlohmann::json graph_nodes_json(std::span<const GraphNode> nodes) {
    auto array = nlohmann::json::array();
    for (const auto& node : nodes) array.push_back(nlohmann::json(node.to_json()));
    return array;
}

nlohmann::json graph_edges_json(std::span<const GraphEdge> edges) {
    auto array = nlohmann::json::array();
    for (const auto& edge : edges) array.push_back(nlohmann::json(edge.to_json()));
    return array;
}

namespace {

// What the overview is made of, as read from the index.
struct OverviewRows {
    // Stripped from file paths when they are written; folder paths are written as they are stored.
    std::filesystem::path root;
    std::vector<FileRecord> files;
    std::vector<DirectoryRecord> directories;
    // Keyed by file id; symbol_count reads an absent file as zero.
    std::unordered_map<std::int64_t, std::int64_t> symbol_counts;
    std::vector<FileEdgeCount> relations;

    // Counts one edge per relation, one per file that has a folder and one per folder that has a
    // parent. With 5 relations, 4 files in folders and 3 folders of which one is at the top, that
    // is 5 + 4 + 2 = 11. Both writers must emit edges by these same rules, since the text answer's
    // `stats` relies on this number.
    std::size_t edge_count() const {
        std::size_t count = relations.size();
        for (const auto& file : files) count += file.directory_id ? 1 : 0;
        for (const auto& directory : directories) count += directory.parent_id ? 1 : 0;
        return count;
    }

    std::uint64_t symbol_count(std::int64_t file_id) const {
        const auto found = symbol_counts.find(file_id);
        return found == symbol_counts.end() ? 0 : static_cast<std::uint64_t>(found->second);
    }
};

// How many files, folders and edges an overview holds.
struct OverviewCounts {
    std::size_t files = 0;
    std::size_t directories = 0;
    std::size_t edges = 0;
};

// The values are matched to the members of OverviewCounts by position, so reordering those members
// would silently swap the numbers.
OverviewCounts counts_of(const OverviewRows& rows) {
    return {rows.files.size(), rows.directories.size(), rows.edge_count()};
}

Result<OverviewRows> read_overview_rows(Store& store) {
    OverviewRows rows;
    rows.root = QV_TRY(store.project_root());
    rows.files = QV_TRY(store.list_files());
    rows.directories = QV_TRY(store.list_directories());
    for (const auto& [file_id, count] : QV_TRY(symbol_counts_by_file(store))) rows.symbol_counts[file_id] = count;
    rows.relations = QV_TRY(load_graph_data(store));
    return rows;
}

// The first `most_nodes` nodes of the overview (files, then folders, each in
// path order) and the edges between them: a file's or a folder's "contains"
// edge only when its folder is kept too.
OverviewRows held_rows(OverviewRows rows, std::size_t most_nodes) {
    // Files use up the limit first and folders get the rest. With a limit of 10, 8 files and 5
    // folders leave 8 files and 2 folders; 12 files leave 10 files and no folder. As the files are
    // cut first, the subtraction on the next line cannot go below zero.
    rows.files.resize(std::min(rows.files.size(), most_nodes));
    rows.directories.resize(std::min(rows.directories.size(), most_nodes - rows.files.size()));
    std::unordered_set<std::int64_t> files;
    std::unordered_set<std::int64_t> directories;
    for (const auto& file : rows.files) files.insert(file.id);
    for (const auto& directory : rows.directories) directories.insert(directory.id);
    // A relation needs both its files kept, because an edge to a file that was cut would name a
    // node the answer does not hold.
    std::erase_if(rows.relations, [&](const FileEdgeCount& relation) {
        return !files.contains(relation.source_file) || !files.contains(relation.target_file);
    });
    for (auto& file : rows.files) {
        // Clearing the id is what removes the "contains" edge: the writers and edge_count both
        // look at this optional, so the text and its counts stay in step. The file itself stays as
        // a node.
        if (file.directory_id && !directories.contains(*file.directory_id)) file.directory_id.reset();
    }
    for (auto& directory : rows.directories) {
        // The same for a nested folder whose parent was cut: it stays, but without an edge from
        // above.
        if (directory.parent_id && !directories.contains(*directory.parent_id)) directory.parent_id.reset();
    }
    return rows;
}

// A file's name: its path after the last '/' or '\'.
std::string_view file_name(std::string_view path) {
    // "src/a.cpp" gives "a.cpp"; a path without a separator is returned whole. The result is a
    // view into the argument, so the path must outlive it.
    const auto cut = path.find_last_of("/\\");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// A folder's name: its '/'-form path after the last '/'.
std::string_view directory_name(std::string_view path) {
    const auto cut = path.rfind('/');
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// Builds the tree form. Nodes are files, then folders; edges are relations, then files in folders,
// then folders in folders. overview_text walks the rows in the same order, so a change to the
// order here has to be made there too.
nlohmann::json overview_json(const OverviewRows& rows) {
    std::vector<GraphNode> nodes;
    nodes.reserve(rows.files.size() + rows.directories.size());
    for (const auto& file : rows.files) {
        GraphNode node(fmt::format("file:{}", file.id), "file", std::string(file_name(file.path)));
        node.path = strip_project_root(file.path, rows.root);
        node.language = file.language;
        node.symbol_count = rows.symbol_count(file.id);
        nodes.push_back(std::move(node));
    }
    for (const auto& directory : rows.directories) {
        GraphNode node(fmt::format("dir:{}", directory.id), "directory", std::string(directory_name(directory.path)));
        node.path = directory.path;
        nodes.push_back(std::move(node));
    }

    std::vector<GraphEdge> edges;
    edges.reserve(rows.edge_count());
    for (const auto& relation : rows.relations) {
        GraphEdge edge = detail::graph_edge(fmt::format("file:{}", relation.source_file),
                                            fmt::format("file:{}", relation.target_file), relation.kind);
        // Only relation edges get a weight, the number of relations folded into one edge;
        // "contains" edges have none.
        edge.weight = relation.count;
        edges.push_back(std::move(edge));
    }
    for (const auto& file : rows.files) {
        if (!file.directory_id) continue;
        edges.push_back(
            detail::graph_edge(fmt::format("dir:{}", *file.directory_id), fmt::format("file:{}", file.id), "contains"));
    }
    for (const auto& directory : rows.directories) {
        if (!directory.parent_id) continue;
        edges.push_back(detail::graph_edge(fmt::format("dir:{}", *directory.parent_id),
                                           fmt::format("dir:{}", directory.id), "contains"));
    }

    nlohmann::json graph;
    graph["graph"] = "overview";
    graph["stats"] = {{"files", rows.files.size()}, {"directories", rows.directories.size()}, {"edges", edges.size()}};
    graph["nodes"] = graph_nodes_json(nodes);
    graph["edges"] = graph_edges_json(edges);
    return graph;
}

// ---- the text writer: members of every object in byte order of their names ----

void append_id(std::string& out, std::string_view prefix, std::int64_t id) {
    // Writes a quoted id such as "file:7". The prefix goes in without escaping, so it must hold no
    // quote, backslash or control character.
    out += '"';
    out += prefix;
    detail::append_json_integer(out, id);
    out += '"';
}

// Writes one edge object with the keys kind, source, target, weight, already in sorted order. A
// null `weight` leaves the key out, which is how "contains" edges are written.
void append_edge(std::string& out, std::string_view kind, std::string_view source_prefix, std::int64_t source,
                 std::string_view target_prefix, std::int64_t target, const std::uint64_t* weight) {
    out += R"({"kind":)";
    detail::append_json_string(out, kind);
    out += R"(,"source":)";
    append_id(out, source_prefix, source);
    out += R"(,"target":)";
    append_id(out, target_prefix, target);
    if (weight) {
        out += R"(,"weight":)";
        detail::append_json_integer(out, *weight);
    }
    out += '}';
}

// Room for the whole text, so that it is written without regrowing.
std::size_t estimated_size(const OverviewRows& rows) {
    // The path length counts twice because the name, a tail of the path, is written as well. Ten
    // relations and one file with a 40-character path, with no folders, reserve 128 + 800 + 260 =
    // 1188 bytes. The figure affects only the reservation; a longer text still comes out right, as
    // the string grows.
    std::size_t size = 128 + rows.relations.size() * 80;
    for (const auto& file : rows.files) size += 2 * file.path.size() + 180;
    for (const auto& directory : rows.directories) size += 2 * directory.path.size() + 120;
    return size;
}

// `whole` counts the whole overview for `stats`; with `left` (the rows are a
// part of it) the answer says under `more` what it leaves out.
std::string overview_text(const OverviewRows& rows, const OverviewCounts& whole, const OverviewCounts* left) {
    std::string out;
    out.reserve(estimated_size(rows));

    // Edges come before nodes because the top-level keys are sorted as well: edges, graph, more,
    // nodes, stats.
    out += R"({"edges":[)";
    bool first = true;
    // Puts a comma before each element but the first. The three edge loops share one `first`, so
    // the commas stay right even when some of them write nothing.
    const auto separate = [&] {
        if (!first) out += ',';
        first = false;
    };
    for (const auto& relation : rows.relations) {
        separate();
        append_edge(out, relation.kind, "file:", relation.source_file, "file:", relation.target_file, &relation.count);
    }
    for (const auto& file : rows.files) {
        if (!file.directory_id) continue;
        separate();
        append_edge(out, "contains", "dir:", *file.directory_id, "file:", file.id, nullptr);
    }
    for (const auto& directory : rows.directories) {
        if (!directory.parent_id) continue;
        separate();
        append_edge(out, "contains", "dir:", *directory.parent_id, "dir:", directory.id, nullptr);
    }

    out += R"(],"graph":"overview",)";
    // `more` has to stand between "graph" and "nodes" to keep the key order, and it is absent when
    // nothing was left out.
    if (left) {
        out += R"("more":{"directories":)";
        detail::append_json_integer(out, left->directories);
        out += R"(,"edges":)";
        detail::append_json_integer(out, left->edges);
        out += R"(,"files":)";
        detail::append_json_integer(out, left->files);
        out += "},";
    }
    out += R"("nodes":[)";
    // The nodes array starts afresh; without this reset its first element would follow a comma and
    // the text would not be valid JSON.
    first = true;
    for (const auto& file : rows.files) {
        separate();
        out += R"({"id":)";
        append_id(out, "file:", file.id);
        // A missing language leaves the key out instead of writing null, as GraphNode::to_json
        // does.
        if (file.language) {
            out += R"(,"language":)";
            detail::append_json_string(out, *file.language);
        }
        out += R"(,"name":)";
        detail::append_json_string(out, file_name(file.path));
        out += R"(,"path":)";
        // File paths are written relative to the project root, the same call overview_json makes.
        detail::append_json_string(out, strip_project_root(file.path, rows.root));
        out += R"(,"symbol_count":)";
        detail::append_json_integer(out, rows.symbol_count(file.id));
        out += R"(,"type":"file"})";
    }
    for (const auto& directory : rows.directories) {
        separate();
        out += R"({"id":)";
        append_id(out, "dir:", directory.id);
        out += R"(,"name":)";
        detail::append_json_string(out, directory_name(directory.path));
        out += R"(,"path":)";
        detail::append_json_string(out, directory.path);
        out += R"(,"type":"directory"})";
    }

    // The stats come from `whole` and not from `rows`, so a shortened answer still tells the size
    // of the full overview.
    out += R"(],"stats":{"directories":)";
    detail::append_json_integer(out, whole.directories);
    out += R"(,"edges":)";
    detail::append_json_integer(out, whole.edges);
    out += R"(,"files":)";
    detail::append_json_integer(out, whole.files);
    out += "}}";
    return out;
}

}  // namespace

Result<nlohmann::json> build_overview_graph(Store& store) { return overview_json(QV_TRY(read_overview_rows(store))); }

// Here the rows are the whole overview, so their own counts serve as the stats and there is no
// `more`.
Result<std::string> overview_graph_text(Store& store) {
    const auto rows = QV_TRY(read_overview_rows(store));
    return overview_text(rows, counts_of(rows), nullptr);
}

Result<std::string> overview_graph_text(Store& store, std::size_t most_nodes) {
    auto rows = QV_TRY(read_overview_rows(store));
    // Must be taken before the rows are moved into held_rows, which cuts them.
    const OverviewCounts whole = counts_of(rows);
    // The limit is on files and folders together; edges do not count towards it. When everything
    // fits, the answer is the same as without a limit.
    if (most_nodes >= whole.files + whole.directories) return overview_text(rows, whole, nullptr);
    const auto held = held_rows(std::move(rows), most_nodes);
    const OverviewCounts kept = counts_of(held);
    // Plain unsigned subtraction works because held_rows only removes things. With 8 files, 5
    // folders and a limit of 10, `left` says 0 files and 3 folders, plus the edges that went with
    // those folders.
    const OverviewCounts left{whole.files - kept.files, whole.directories - kept.directories, whole.edges - kept.edges};
    return overview_text(held, whole, &left);
}

}  // namespace quorvane::core
