#pragma once
// ModelsLab's side of a render: the endpoint and body of each API family,
// the upload of attachments, the two transports and the reading of their
// answers, and the black picture its safety filter sends back.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/base/error.hpp"
#include "quorvane/server/images/registry.hpp"
#include "quorvane/server/images/request.hpp"

namespace quorvane::server {

struct UploadedReferences {
    std::vector<std::string> pictures;
    std::vector<std::string> videos;
    std::vector<std::string> audio;
};

struct ModelsLabCall {
    std::string endpoint;  // a path under the ModelsLab API base
    nlohmann::json body;
};

// The generation call, or the Refused sentence; nothing is sent.
Result<ModelsLabCall> modelslab_submit(const ImageModel& model, const GenerateRequest& request, const std::string& key,
                                       const UploadedReferences& references);
// Hosts each attachment at ModelsLab; the links in order.
Result<std::vector<std::string>> modelslab_upload_reference(const std::string& key,
                                                            const std::vector<std::string>& texts);
// POSTs a JSON body (the key inside it) to a path under the API base, or to a
// whole link ModelsLab handed out; the answer's JSON or a "ModelsLab…" sentence.
Result<nlohmann::json> vendor_post_json(std::string_view address, const nlohmann::json& body);
// GETs a path with query pairs and the key in the "key" header.
Result<nlohmann::json> modelslab_call(std::string_view path,
                                      const std::vector<std::pair<std::string, std::string>>& query,
                                      const std::string& key);
// "message", then "messege", then "error".
std::optional<std::string> modelslab_error_message(const nlohmann::json& answer);
// A clearer sentence for ModelsLab's "model not found".
std::string modelslab_not_found_hint(const ImageModel& model, const std::string& failure);
// Every channel of every pixel at most 8 (a picture that does not decode is not black).
bool is_black_picture(std::string_view bytes);
// Where ModelsLab is polled for a model's renders.
std::string_view modelslab_poll_base(ModelsLabApi api);

}  // namespace quorvane::server
