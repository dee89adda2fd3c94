/*
 * Serves and replaces a list of favorite model ids. On disk the list is a bare JSON array of
 * strings, while both routes speak of it as an object with one ids member. The route handlers pass
 * the file work to run_file_task, and read_favorites and write_favorites share one mutex, so a
 * read in this process cannot overlap a write.
 */
#include "quorvane/server/providers/favorite_models.hpp"

#include <algorithm>
#include <array>
#include <mutex>

#include <nlohmann/json.hpp>

#include "file_task.hpp"
#include "quorvane/base/json_members.hpp"
#include "quorvane/base/json.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/net/extract.hpp"
#include "quorvane/net/response.hpp"
#include "quorvane/base/json_members.hpp"
#include "quorvane/base/record_form.hpp"
#include "quorvane/server/providers/settings_file.hpp"

namespace quorvane::server {
namespace {

// The body of the change route, and the answer of both routes.
struct Favorites {
    std::vector<std::string> ids;
};

}  // namespace
}  // namespace quorvane::server

namespace quorvane::base::form {

template <>
struct RecordForm<server::Favorites> {
    static constexpr std::string_view expecting = "struct Favorites";
    static constexpr std::array fields{field<&server::Favorites::ids>("ids", Req)};
};

}  // namespace quorvane::base::form

namespace quorvane::server {

namespace {

using Json = nlohmann::ordered_json;
using Ids = std::vector<std::string>;

// A function-local static is built on first use, so the mutex is ready for whichever caller comes
// first.
std::mutex& favorites_lock() {
    static std::mutex lock;
    return lock;
}

// Accepts the whole list or none of it: one item that is not a string fails the parse, and no
// shortened list is returned.
Result<Ids> parse_ids(std::string_view text) {
    const Json document = QV_TRY(base::parse_ordered_json_strict(text));
    if (!document.is_array()) return std::unexpected(base::invalid_type(document, "a sequence"));
    Ids ids;
    ids.reserve(document.size());
    for (const auto& item : document) {
        if (!item.is_string()) return std::unexpected(base::invalid_type(item, "a string"));
        ids.push_back(item.get<std::string>());
    }
    return ids;
}

// Trims each id, then drops blanks and repeats while keeping the order of first appearance. Case
// counts as a difference, so [" a ", "a", "", "A"] becomes ["a", "A"].
Ids clean(const Ids& given) {
    Ids kept;
    for (const auto& id : given) {
        std::string trimmed(base::trim_unicode_whitespace(id));
        if (trimmed.empty() || std::find(kept.begin(), kept.end(), trimmed) != kept.end()) continue;
        kept.push_back(std::move(trimmed));
    }
    return kept;
}

net::Response favorites_reply(const Ids& ids) {
    return net::Response::json(base::form::to_ordered_json(Favorites{ids}));
}

}  // namespace

Result<std::filesystem::path> favorite_models_file() { return settings::user_scope_file("favorite-models.json"); }

Result<Ids> read_favorites() {
    std::lock_guard lock(favorites_lock());
    const auto path = QV_TRY(favorite_models_file());
    auto text = QV_TRY(settings::read_text(path));
    // No stored text means no favorites yet, which is an empty list and not an error.
    if (!text) return Ids{};
    auto ids = parse_ids(*text);
    if (!ids) return fail(Error::Kind::Parse, "Parse favorite-models.json: " + ids.error().message);
    return ids;
}

Result<Ids> write_favorites(const Ids& given) {
    Ids ids = clean(given);
    std::lock_guard lock(favorites_lock());
    const auto path = QV_TRY(favorite_models_file());
    const auto text = QV_TRY(settings::pretty_json(Json(ids), "Serialize favorites"));
    QV_TRY(settings::replace(path, text));
    // Returns the cleaned list, so the reply of the change route shows what was stored and not
    // what was sent.
    return ids;
}

RouteResult get_favorite_models(AppState&, net::Request&) {
    // Two results are nested here: QV_TRY returns early when the task itself faulted, and the
    // check below handles an error from the file work.
    auto ids = QV_TRY(run_file_task([] { return read_favorites(); }));
    if (!ids) return std::unexpected(ApiError::internal("Read favorites: " + ids.error().message));
    return favorites_reply(*ids);
}

RouteResult put_favorite_models(AppState&, net::Request& request) {
    static constexpr std::string_view kMembers[] = {"ids"};
    auto body = QV_TRY(net::json_record(request, kMembers, "struct Favorites"));
    auto given = base::form::read_record_object<Favorites>(body);
    if (!given) return net::reject_json_data(given.error().message);
    auto stored = QV_TRY(run_file_task([&] { return write_favorites(given->ids); }));
    if (!stored) return std::unexpected(ApiError::internal("Write favorites: " + stored.error().message));
    return favorites_reply(*stored);
}

}  // namespace quorvane::server
