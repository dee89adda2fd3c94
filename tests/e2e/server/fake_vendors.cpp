/*
 * Names the settings that redirect provider calls and builds two 401 answers quoting the
 * credential a request carried. Both refusals search the same three headers, then let a "key" in a
 * JSON body win; they differ in how the quote is laid out.
 */
#include "fake_vendors.hpp"

#include <string>

#include <nlohmann/json.hpp>

#include "quorvane/base/text.hpp"

namespace quorvane::server::e2e {

using quorvane::testing::FakeReply;
using quorvane::testing::RecordedRequest;

std::string provider_host_setting(std::string_view kind) { return "QUORVANE_PROVIDER_HOST_" + base::ascii_upper(kind); }

std::string provider_catalog_host_setting(std::string_view kind) {
    return "QUORVANE_PROVIDER_CATALOG_HOST_" + base::ascii_upper(kind);
}

FakeReply echo_key_refusal(const RecordedRequest& request) {
    std::string sent;
    for (const char* name : {"Authorization", "key", "xi-api-key"})
        if (auto value = request.headers.get(name)) sent = std::string(*value);
    // dump() accepts a value of any JSON type and leaves a string in its quotes.
    if (auto body = nlohmann::json::parse(request.body, nullptr, false); body.is_object() && body.contains("key"))
        sent = body["key"].dump();
    const std::string words = "Invalid API key: " + sent;
    return FakeReply::json(nlohmann::json{{"status", "error"},
                                          {"message", words},
                                          {"error", {{"message", words}}},
                                          {"detail", words},
                                          {"err_msg", words}}
                               .dump(),
                           401);
}

FakeReply cut_key_refusal(const RecordedRequest& request) {
    std::string sent;
    for (const char* name : {"Authorization", "key", "xi-api-key"})
        if (auto value = request.headers.get(name)) sent = std::string(*value);
    // Without a space, rfind gives npos and npos + 1 wraps to 0, so a bare key stays whole.
    sent = sent.substr(sent.rfind(' ') + 1);  // "Bearer <key>", "Token <key>"
    if (auto body = nlohmann::json::parse(request.body, nullptr, false);
        body.is_object() && body.contains("key") && body["key"].is_string())
        sent = body["key"].get<std::string>();
    const std::string lead = "Invalid API key. ";
    // The 17-character lead and 173 dots fill 190 characters: the key starts at the 191st, and the
    // 200th is its tenth.
    return FakeReply::text(lead + std::string(190 - lead.size(), '.') + sent + " is not a key of this account.", 401);
}

}  // namespace quorvane::server::e2e
