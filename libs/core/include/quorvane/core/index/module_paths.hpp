#pragma once
// The project file a module named in an import lives in, found the way the
// language finds it (unlike the text-only file links of import resolution):
//
// - Python: a leading dot is the importing file's folder and each further
//   dot one folder up; an absolute module a.b is a/b.py or a/b/__init__.py
//   under a source root: the project root, a `src` folder directly under it,
//   or a folder that holds the top package of a chain (a folder with an
//   __init__.py whose own folder has none).
// - JavaScript and TypeScript: a path relative to the importing file, as
//   written or with one of the usual extensions, or a folder's index file;
//   package names are outside the project.
// - C and C++: "m.h" next to the importing file, then under the project
//   root, then the first file in path order whose path ends with it; <m.h>
//   the last two only.
#include "quorvane/core/index/parsed_file.hpp"
#include "quorvane/core/index/target_choice.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::core {

// The project's files as module lookups see them: project-relative
// '/'-form paths.
class ProjectFiles {
public:
    virtual ~ProjectFiles() = default;
    // The file at exactly this path.
    virtual std::optional<std::int64_t> file_at(std::string_view relative) = 0;
    // The files whose path is `tail` or ends with '/' and `tail`, in path order.
    virtual std::vector<std::pair<std::string, std::int64_t>> files_ending_with(std::string_view tail) = 0;
};

// ProjectFiles over a list of files.
class ListedProjectFiles : public ProjectFiles {
public:
    // Project-relative '/'-form paths with their file ids, in any order.
    explicit ListedProjectFiles(std::vector<std::pair<std::string, std::int64_t>> files);

    std::optional<std::int64_t> file_at(std::string_view relative) override;
    std::vector<std::pair<std::string, std::int64_t>> files_ending_with(std::string_view tail) override;

private:
    std::vector<std::pair<std::string, std::int64_t>> by_path_;     // sorted by path
    std::vector<std::pair<std::string, std::size_t>> by_reversed_;  // reversed path, place in by_path_
};

// A file of the project.
struct ModuleFile {
    std::int64_t id = 0;
    std::string path;  // project-relative, '/'-form

    bool operator==(const ModuleFile&) const = default;
};

// The file `module` (as written in an import of `language`) names, seen from
// the file at `importing` (project-relative).
std::optional<ModuleFile> find_module_file(std::string_view language, std::string_view module,
                                           std::string_view importing, ProjectFiles& files);

// For Python `from module import name`: the file of the submodule `name`,
// when `module` is a package that has one.
std::optional<ModuleFile> find_submodule_file(std::string_view language, std::string_view module, std::string_view name,
                                              std::string_view importing, ProjectFiles& files);

// A file's imports with their files: each binding once, plus, for a C/C++
// header found in the project, the source file beside it of the same stem
// (util.h -> util.c), where the bodies of its prototypes usually are.
std::vector<FileImport> resolve_file_imports_of(std::string_view language, std::span<const ImportBinding> imports,
                                                std::string_view importing, ProjectFiles& files);

}  // namespace quorvane::core
