/*
 * Serves the model lists of the builtin providers, keeping one JSON file per kind and a memo of
 * the parsed lists in memory. The route provider_models answers from the kept list while that is
 * fresh, otherwise fetches through refresh_catalog, which sorts and saves the new list, and falls
 * back to the kept one, marked stale, when the fetch fails. Reads go through load_kept, which
 * compares the file's stamp before using the memo. Saving leaves the memo alone and relies on that
 * comparison; removing clears the entry.
 */
#include "quorvane/server/providers/catalogs.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>

#include "quorvane/base/file_io.hpp"
#include "quorvane/base/file_stamp.hpp"
#include "quorvane/base/log.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/base/time.hpp"
#include "quorvane/net/extract.hpp"
#include "quorvane/net/response.hpp"
#include "quorvane/server/providers/builtin_providers.hpp"
#include "quorvane/server/providers/custom_models.hpp"
#include "quorvane/server/providers/settings_file.hpp"

namespace quorvane::server {

namespace {

auto log() { return base::logger("quorvane_server::providers"); }

std::string safe(std::string_view text) { return base::escape_control_chars(text); }

// Seconds since the epoch; none when the clock reads before it.
std::optional<std::uint64_t> now_seconds() {
    const std::int64_t now = base::now_unix_seconds();
    if (now < 0) return std::nullopt;
    return static_cast<std::uint64_t>(now);
}

// Decides whether a kept list may be served without a fetch. A list written under another format
// number is never fresh, whatever its age.
bool is_fresh(const Catalog& catalog) {
    if (catalog.format != kCatalogFormat) return false;
    const auto now = now_seconds();
    // Without a usable clock no age can be told, so the list counts as fresh rather than being
    // fetched on each request.
    if (!now) return true;
    // Both values are unsigned, so a plain subtraction would wrap when the list is dated ahead of
    // the clock. With now 1000 and fetched_at 1200 the age is 0, and the list is fresh.
    const std::uint64_t age = *now > catalog.fetched_at ? *now - catalog.fetched_at : 0;
    return age < kCatalogFreshSeconds;
}

// By name after full lower-casing, byte order; equal names keep the provider's order.
void sort_by_name(std::vector<CatalogModel>& models) {
    // Each name is lower-cased once here, not once per comparison. The keys belong to the original
    // positions, so indices are sorted and the models moved afterwards: "b", "A", "a" give the
    // order 1, 2, 0 and so "A", "a", "b".
    std::vector<std::string> keys;
    keys.reserve(models.size());
    for (const auto& model : models) keys.push_back(base::to_lower(model.name));
    std::vector<std::size_t> order(models.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    std::vector<CatalogModel> sorted;
    sorted.reserve(models.size());
    for (std::size_t index : order) sorted.push_back(std::move(models[index]));
    models = std::move(sorted);
}

struct ModelsQuery {
    bool refresh = false;
};

void read_query(net::QueryReader& reader, ModelsQuery& query) { reader.with_default("refresh", query.refresh); }

net::Response catalog_reply(const Catalog& catalog) { return net::Response::json(to_json(catalog)); }

// What identifies one version of a kept file.
using base::FileStamp;

// A kept list as read from its file, with its answer text made once.
struct KeptCatalog {
    Catalog catalog;     // stale false
    std::string answer;  // the compact JSON of `catalog`
};

// The last kept list read or written per kind, with the stamp of its file: a
// list of thousands of models is parsed once per version of its file, not
// once per request.
class KeptCatalogs {
public:
    // Gives the entry only if its stamp equals the file's present one. The shared pointer keeps
    // the list alive for a request that still uses it after another thread has replaced or erased
    // the entry.
    std::shared_ptr<const KeptCatalog> find(std::string_view kind, const FileStamp& stamp) const {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(kind);
        if (it == entries_.end() || !(it->second.first == stamp)) return nullptr;
        return it->second.second;
    }
    void put(std::string_view kind, const FileStamp& stamp, std::shared_ptr<const KeptCatalog> kept) {
        std::lock_guard lock(mutex_);
        entries_.insert_or_assign(std::string(kind), std::pair(stamp, std::move(kept)));
    }
    void forget(std::string_view kind) {
        std::lock_guard lock(mutex_);
        if (auto it = entries_.find(kind); it != entries_.end()) entries_.erase(it);
    }

private:
    mutable std::mutex mutex_;
    // The transparent comparator lets a string_view be looked up without building a string.
    std::map<std::string, std::pair<FileStamp, std::shared_ptr<const KeptCatalog>>, std::less<>> entries_;
};

KeptCatalogs& kept_catalogs() {
    static KeptCatalogs memo;
    return memo;
}

// The kept list of `kind`; null when there is no file or it does not parse.
Result<std::shared_ptr<const KeptCatalog>> load_kept(std::string_view kind) {
    const auto path = QV_TRY(catalog_cache_path(kind));
    // The stamp is taken before the read: should the file be replaced in
    // between, the memo holds newer text under the older stamp and the next
    // request reads it again.
    const auto stamp = QV_TRY(base::file_stamp_at(path));
    // No file means no kept list, so an entry left from an earlier file is dropped as well.
    if (!stamp) {
        kept_catalogs().forget(kind);
        return nullptr;
    }
    if (auto known = kept_catalogs().find(kind, *stamp)) return known;

    auto text = base::read_file(path);
    if (!text) {
        // The file can vanish between the stamp and the read; that counts as no kept list, not as
        // a failure.
        if (text.error().kind == Error::Kind::NotFound) return nullptr;
        return std::unexpected(text.error());
    }
    auto catalog = parse_catalog_json(*text);
    // Unreadable text is reported as no list, which lets provider_models fetch and overwrite it.
    // Nothing enters the memo, so the warning repeats on each load until the file changes.
    if (!catalog) {
        log()->warn("the kept model list for {} would not parse ({}); fetching it again", safe(kind),
                    safe(catalog.error().message));
        return nullptr;
    }
    auto kept = std::make_shared<KeptCatalog>();
    kept->catalog = std::move(*catalog);
    kept->catalog.stale = false;
    // The `replace` handler puts a substitute character for invalid UTF-8, where the default one
    // would throw.
    kept->answer = to_json(kept->catalog).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    kept_catalogs().put(kind, *stamp, kept);
    return std::shared_ptr<const KeptCatalog>(std::move(kept));
}

// The kept list's answer marked stale: `stale` is the last member.
std::string stale_answer(const std::string& answer) {
    // Swaps the closing brace for the extra member, which saves writing the whole list again:
    // {"kind":"x"} becomes {"kind":"x","stale":true}. This needs compact text of a non-empty
    // object without a `stale` of its own, hence the reset to false in load_kept.
    return answer.substr(0, answer.size() - 1) + R"(,"stale":true})";
}

}  // namespace

Result<std::filesystem::path> catalog_cache_path(std::string_view kind) {
    // A kind becomes a file name: never let one name another folder.
    const bool plain = !kind.empty() && std::all_of(kind.begin(), kind.end(), [](char c) {
        // Upper case, dots and slashes are all refused: "my-kind_2" passes, "../x" does not.
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
    if (!plain)
        return fail(Error::Kind::InvalidInput, "no model catalog is kept for the kind " + base::debug_quoted(kind));
    const auto user = QV_TRY(settings::user_scope_file("catalogs"));
    return user / (std::string(kind) + ".json");
}

Result<std::optional<Catalog>> CatalogCache::load(std::string_view kind) {
    auto kept = QV_TRY(load_kept(kind));
    if (!kept) return std::optional<Catalog>();
    return std::optional(kept->catalog);
}

// Writes the list to its file as not stale, since staleness belongs to one answer and not to the
// kept data.
Status CatalogCache::serialize(const Catalog& catalog) {
    const auto path = QV_TRY(catalog_cache_path(catalog.kind));
    Catalog kept = catalog;
    kept.stale = false;
    std::string text;
    try {
        // This dump uses the strict default and throws on invalid UTF-8; the catch turns that into
        // an ordinary error.
        text = to_json(kept).dump();
    } catch (const nlohmann::json::exception& e) {
        return fail(Error::Kind::InvalidInput, "Serialize catalog " + catalog.kind + ": " + e.what());
    }
    // The next read parses the new file once (its stamp is new); priming the
    // memo here could pair this text with the stamp of a concurrent writer's file.
    return settings::replace(path, text);
}

Status CatalogCache::remove(std::string_view kind) {
    const auto path = QV_TRY(catalog_cache_path(kind));
    // A concurrent load may put the entry back before the unlink. That does no lasting harm: the
    // next load finds no stamp and forgets it again.
    kept_catalogs().forget(kind);
    // A file that is already gone counts as removed.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return fail(Error::Kind::Io, "could not remove " + path.string() + ": " + std::strerror(errno));
    return ok();
}

Result<Catalog> refresh_catalog(std::string_view kind, std::string_view api_key) {
    const ModelProvider* provider = builtin_provider(kind);
    if (!provider) return std::unexpected(provider_failed("unknown provider " + std::string(kind)));
    auto models = QV_TRY(provider->list_models(provider_http_client(), api_key));
    sort_by_name(models);
    // A clock before the epoch dates the list 0, so it looks old, and is fetched again, once the
    // clock is right.
    Catalog catalog{std::string(kind), now_seconds().value_or(0), kCatalogFormat, std::move(models), false};
    // A failed save costs only the keeping: the caller still gets the fetched list.
    if (auto kept = CatalogCache::serialize(catalog); !kept)
        log()->warn("the model list for {} was fetched but could not be kept: {}", safe(kind),
                    safe(kept.error().message));
    return catalog;
}

// Fetches the list anew with the key now stored for the kind. The caller learns nothing of a
// failure: a fetch error is only logged, and a missing or unreadable connection ends it silently.
void refresh_catalog_after_key_move(std::string_view kind) {
    auto connection = find_provider_connection(kind);
    if (!connection || !*connection) return;
    if (auto refreshed = refresh_catalog(kind, (*connection)->api_key); !refreshed)
        log()->warn("{}'s catalog after the key move: {}", safe(kind), safe(refreshed.error().message));
}

ApiResult<ProviderConnection> require_provider_connection(std::string_view kind) {
    auto connection = find_provider_connection(kind);
    if (!connection) return std::unexpected(ApiError::internal("Read providers: " + connection.error().message));
    if (!*connection)
        return std::unexpected(ApiError::not_found("Provider '" + std::string(kind) + "' is not connected"));
    return std::move(**connection);
}

std::optional<CatalogSummary> catalog_summary(std::string_view kind) {
    auto kept = load_kept(kind);
    // The outer test covers a failed load, the inner one a kind with no kept list; both give no
    // summary.
    if (!kept || !*kept) return std::nullopt;
    return CatalogSummary{(*kept)->catalog.fetched_at, (*kept)->catalog.models.size()};
}

// Looks a price up without any fetch: first among the custom models by their full id, then in the
// kept list of the kind named before the colon. A custom model that matches ends the search even
// when it has no prices.
std::optional<ModelPrices> model_prices(std::string_view model_ref) {
    auto prices_of = [](std::optional<double> input, std::optional<double> output) -> std::optional<ModelPrices> {
        // One known price is enough for a result; the other side then stays empty.
        if (!input && !output) return std::nullopt;
        return ModelPrices{input, output};
    };
    if (auto customs = read_custom_models()) {
        for (const auto& custom : *customs) {
            if (custom.id == model_ref) return prices_of(custom.input_cost_per_mtok, custom.output_cost_per_mtok);
        }
    }
    // The first colon splits the reference, so a model id may hold more of them: "a:b:c" is kind
    // "a" and model "b:c".
    const auto colon = model_ref.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view kind = model_ref.substr(0, colon);
    const std::string_view model_id = model_ref.substr(colon + 1);
    if (!builtin_provider(kind)) return std::nullopt;
    auto kept = load_kept(kind);
    if (!kept || !*kept) return std::nullopt;
    for (const auto& model : (*kept)->catalog.models) {
        if (model.id == model_id) return prices_of(model.input_cost_per_mtok, model.output_cost_per_mtok);
    }
    return std::nullopt;
}

RouteResult provider_models(AppState&, net::Request& request) {
    auto query = QV_TRY(net::query<ModelsQuery>(request));
    const std::string kind(request.param("kind").value_or(""));
    if (!builtin_provider(kind)) return std::unexpected(ApiError::not_found("Unknown provider '" + kind + "'"));
    // The connection is required before the kept list is looked at, so a kind that is no longer
    // connected gets no answer from an old file.
    const ProviderConnection connection = QV_TRY(require_provider_connection(kind));

    auto kept = load_kept(kind);
    if (!kept) return std::unexpected(ApiError::internal("cache read: " + kept.error().message));
    // Sends the text made at load time, without writing the JSON again.
    if (*kept && !query.refresh && is_fresh((*kept)->catalog)) return net::Response::json_text((*kept)->answer);

    auto fresh = refresh_catalog(kind, connection.api_key);
    if (fresh) return catalog_reply(*fresh);
    // With nothing kept to fall back on, the fetch error itself is the answer.
    if (!*kept) return std::unexpected(ApiError(fresh.error()));
    log()->warn("the model list for {} could not be refreshed, serving the kept one: {}", safe(kind),
                safe(fresh.error().message));
    return net::Response::json_text(stale_answer((*kept)->answer));
}

}  // namespace quorvane::server
