#pragma once
// The table of a voice the user added, shared by its reader and writer
// (vendors.cpp) and the file of the account's voices (added_voices.cpp).
#include <array>
#include <string>
#include <string_view>

#include "quorvane/base/record_form.hpp"
#include "quorvane/server/speech/vendors.hpp"

namespace quorvane::server::voice_form {

// One of a voice's four descriptive texts: empty when absent, a string
// otherwise (null too is refused); a repeated member keeps its last value.
inline Result<std::string> text_or_empty(const base::OrderedJson& object, std::string_view key) {
    auto it = object.find(std::string(key));
    if (it == object.end()) return std::string();
    if (!it->is_string()) return std::unexpected(base::member_type_error(*it, "a string", key));
    return it->get<std::string>();
}

}  // namespace quorvane::server::voice_form

namespace quorvane::base::form {

// provider, voice_id and name required; the other four empty when absent,
// never null.
template <>
struct RecordForm<server::AddedVoice> {
    using M = server::AddedVoice;
    static constexpr std::string_view expecting = "struct AddedVoice";
    static constexpr std::array fields{
        field<&M::provider>("provider", Req),
        field<&M::voice_id>("voice_id", Req),
        field<&M::name>("name", Req),
        field<&M::language, server::voice_form::text_or_empty>("language", Def),
        field<&M::accent, server::voice_form::text_or_empty>("accent", Def),
        field<&M::gender, server::voice_form::text_or_empty>("gender", Def),
        field<&M::character, server::voice_form::text_or_empty>("character", Def),
    };
};

}  // namespace quorvane::base::form
