/*
 * Fetches the ModelsLab model catalog and checks keys against the same search endpoint. Requests
 * go through modelslab_get, and read_modelslab_answer decides whether an answer is a success, a
 * rejected key or another failure. fetch_modelslab_models reads the first page to learn the page
 * count, fetches the remaining pages in parallel, removes repeated ids, and then lets a small
 * group of threads fetch the record of each entry and convert it. A failed page fails the whole
 * catalog, but a failed record does not.
 */
#include "quorvane/server/providers/modelslab.hpp"

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "provider_request.hpp"
#include "quorvane/base/json.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/server/providers/provider_hosts.hpp"

namespace quorvane::server {

namespace {

using Json = nlohmann::json;
using Pairs = std::vector<std::pair<std::string, std::string>>;

constexpr std::string_view kName = "ModelsLab";
constexpr std::string_view kHost = "https://modelslab.com";
constexpr std::string_view kSearchPath = "/api/v6/model-search";

Result<std::string> search_url() {
    auto host = provider_api_host("modelslab", kHost);
    if (!host) return std::unexpected(provider_unreachable(kName, host.error().message));
    return *host + std::string(kSearchPath);
}

Result<Json> modelslab_get(const net::HttpClient& client, const std::string& url, const Pairs& query,
                           std::string_view api_key, std::string_view context) {
    auto answer = QV_TRY(provider_request::get(client, kName, url + provider_request::query(query),
                                               {{"key", std::string(api_key)}}, /*hide_url=*/true));
    return read_modelslab_answer(answer.status, provider_request::body_text(answer), context);
}

// The id goes into the path as the provider wrote it, except for what would
// end the path or change the request (query, fragment, escapes, blanks and
// control characters).
std::string path_segment(std::string_view id) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : id) {
        // The cast matters where char is signed: bytes of 0x80 and up would turn negative and pass
        // the <= 0x20 test. As it is, UTF-8 text goes through unchanged, and "a b?c" becomes
        // "a%20b%3Fc".
        const auto byte = static_cast<unsigned char>(c);
        if (c == '?' || c == '#' || c == '%' || byte <= 0x20 || byte == 0x7f) {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

// Success needs both a 2xx status and a status member of "success", so a 200 answer that reports
// an error in its body is still a failure.
Result<Json> read_modelslab_answer(int status, std::string_view body, std::string_view context) {
    auto parsed = base::parse_json(body);
    if (!parsed) {
        return std::unexpected(
            provider_failed(std::string(kName) + " " + std::string(context) + " answered " + status_words(status) +
                            " without JSON: " + std::string(base::truncate_chars(base::utf8_lossy(body), 200))));
    }
    // Gives the trimmed member, or none when the answer is not an object or the member is not a
    // string.
    auto string_member = [&](const char* name) -> std::optional<std::string> {
        if (!parsed->is_object()) return std::nullopt;
        auto it = parsed->find(name);
        if (it == parsed->end() || !it->is_string()) return std::nullopt;
        return std::string(base::trim_unicode_whitespace(it->get_ref<const std::string&>()));
    };
    if (status >= 200 && status <= 299 && string_member("status") == std::optional<std::string>("success"))
        return std::move(*parsed);
    std::string message = string_member("message").value_or("");
    if (message.empty()) message = status_words(status);
    // The message counts as well as the code: a 200 answer saying "Invalid API key" is reported as
    // a rejected key, just like a 401.
    if (base::ascii_lower(message).find("api key") != std::string::npos || status == 401)
        return std::unexpected(provider_key_rejected(std::string(kName) + " rejected the key: " + message));
    return std::unexpected(provider_failed(std::string(kName) + " " + std::string(context) + " failed: " + message));
}

// Absent or oddly typed parts leave the page's default values in place, so this step cannot fail.
ModelsLabPage modelslab_page(const Json& answer) {
    ModelsLabPage page;
    if (!answer.is_object()) return page;
    if (auto data = answer.find("data"); data != answer.end() && data->is_array())
        page.entries.assign(data->begin(), data->end());
    const Json::json_pointer pointer("/pagination/last_page");
    // The check comes first because at() throws when the path does not exist.
    if (answer.contains(pointer)) {
        const Json& last = answer.at(pointer);
        // Both integer forms of nlohmann are accepted as long as the value is not negative; a
        // fraction or a string such as "12" is ignored.
        if (last.is_number_unsigned())
            page.last_page = last.get<std::uint64_t>();
        else if (last.is_number_integer() && last.get<std::int64_t>() >= 0)
            page.last_page = static_cast<std::uint64_t>(last.get<std::int64_t>());
    }
    return page;
}

// Asks for a single entry and drops the answer, since only the success or the error matters here.
Result<void> check_modelslab_key(const net::HttpClient& client, std::string_view api_key) {
    const std::string url = QV_TRY(search_url());
    QV_TRY(modelslab_get(client, url, {{"feature", "llmaster"}, {"per_page", "1"}}, api_key, "key check"));
    return {};
}

Result<ModelsLabPage> fetch_modelslab_page(const net::HttpClient& client, std::string_view api_key,
                                           std::uint64_t page) {
    const std::string url = QV_TRY(search_url());
    const Json answer = QV_TRY(
        modelslab_get(client, url, {{"feature", "llmaster"}, {"per_page", "100"}, {"page", std::to_string(page)}},
                      api_key, "models list"));
    return modelslab_page(answer);
}

// Reports every failure as none, so the caller can go on without the record.
std::optional<Json> fetch_modelslab_record(const net::HttpClient& client, std::string_view api_key,
                                           std::string_view model_id) {
    auto url = search_url();
    if (!url) return std::nullopt;
    const std::string record_url = *url + "/" + path_segment(model_id);
    // Only a failed call is tried a second time. An answer that arrived without a data member ends
    // the search at once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto answer = modelslab_get(client, record_url, {}, api_key, "model record");
        if (!answer) continue;
        if (answer->is_object()) {
            if (auto data = answer->find("data"); data != answer->end()) return *data;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

// The first entry with a given id wins and the order is kept. The id is taken before the entry is
// moved from.
std::vector<Json> unique_modelslab_entries(std::vector<Json> entries) {
    std::unordered_set<std::string> seen;
    std::vector<Json> out;
    out.reserve(entries.size());
    for (auto& entry : entries) {
        if (seen.insert(modelslab_entry_id(entry)).second) out.push_back(std::move(entry));
    }
    return out;
}

Result<std::vector<CatalogModel>> fetch_modelslab_models(const net::HttpClient& client, std::string_view api_key) {
    ModelsLabPage first = QV_TRY(fetch_modelslab_page(client, api_key, 1));
    // The cap limits how many requests a large last_page can cause. With last_page 3 and a cap no
    // lower than that, pages 2 and 3 are fetched below; 0 or 1 needs no more requests.
    const std::uint64_t last = std::min<std::uint64_t>(first.last_page, kModelsLabMaxPages);
    std::vector<Json> entries = std::move(first.entries);
    if (last >= 2) {
        std::vector<std::future<Result<ModelsLabPage>>> pages;
        for (std::uint64_t page = 2; page <= last; ++page) {
            // The client is held by reference and the key as a view, which works because a future
            // from std::async waits for its task when destroyed. Even an early return therefore
            // leaves no task running behind it.
            pages.push_back(std::async(
                std::launch::async, [&client, api_key, page] { return fetch_modelslab_page(client, api_key, page); }));
        }
        // Futures are read in page order, so the entries keep that order however the answers
        // arrive, and the error returned is that of the lowest failing page.
        for (auto& future : pages) {
            auto page = future.get();
            // The pages still in flight finish with their futures; their
            // answers are not read.
            if (!page) return std::unexpected(std::move(page).error());
            for (auto& entry : page->entries) entries.push_back(std::move(entry));
        }
    }
    entries = unique_modelslab_entries(std::move(entries));

    std::vector<CatalogModel> models;
    std::mutex models_mutex;
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
        // The atomic counter hands each index to exactly one worker. Entries are only read while
        // the workers run, so they need no lock.
        for (std::size_t i = next++; i < entries.size(); i = next++) {
            const std::string id = modelslab_entry_id(entries[i]);
            std::optional<Json> record;
            // An entry the conversion refuses needs no record.
            if (modelslab_catalog_model(entries[i], std::nullopt)) record = fetch_modelslab_record(client, api_key, id);
            // With no record the conversion works from the listing entry alone, and an entry it
            // refuses is left out.
            auto model = modelslab_catalog_model(entries[i], record);
            if (!model) continue;
            // The lock covers only the append, after the network call, so workers do not wait on
            // each other's requests. Models land in the order they finish, not in entry order.
            std::lock_guard lock(models_mutex);
            models.push_back(std::move(*model));
        }
    };
    std::vector<std::thread> workers;
    // Never starts more threads than there are entries; an empty list starts none and gives an
    // empty result.
    const std::size_t count = std::min(kModelsLabRecordsInFlight, entries.size());
    for (std::size_t i = 0; i < count; ++i) workers.emplace_back(worker);
    // The workers use this function's locals by reference, so all must be joined before models is
    // returned.
    for (auto& thread : workers) thread.join();
    return models;
}

}  // namespace quorvane::server
