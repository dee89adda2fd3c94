#pragma once
// Stand-ins of the vendors the server calls out to, for the end-to-end tests
// of every area that reaches one (images, speech, hearing).
#include <string>
#include <string_view>

#include "quorvane/testing/fake_http_server.hpp"

namespace quorvane::server::e2e {

using quorvane::testing::start_fake;

// The settings that point the server's calls to the provider or vendor
// `kind` ("modelslab") at a stand-in: "QUORVANE_PROVIDER_HOST_MODELSLAB",
// and for a provider whose catalog is elsewhere
// "QUORVANE_PROVIDER_CATALOG_HOST_MODELSLAB".
std::string provider_host_setting(std::string_view kind);
std::string provider_catalog_host_setting(std::string_view kind);

// Refuses every request with 401, quoting the credential it was sent (the
// Authorization, key or xi-api-key header, or the JSON body's "key" as
// ModelsLab sends it) as "Invalid API key: <credential>" in each member a
// vendor's refusal may carry its words in: message, error.message, detail
// and err_msg, beside ModelsLab's "status":"error".
quorvane::testing::FakeReply echo_key_refusal(const quorvane::testing::RecordedRequest& request);

// Refuses every request with 401 and a plain-text body of more than 200
// characters whose 200th falls inside the key it quotes (the last word of
// its credential header, or the JSON body's "key"): a server that shows the
// first 200 characters of a vendor's words shows a cut-off key.
quorvane::testing::FakeReply cut_key_refusal(const quorvane::testing::RecordedRequest& request);

}  // namespace quorvane::server::e2e
