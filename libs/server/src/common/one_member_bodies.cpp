/*
 * Reads request bodies that carry one text member. A body is first read as a record with that
 * single member name, then the member is taken out as a required or an optional string. The body
 * types' own read functions add only the member and record names, and an error from either step
 * goes back to the caller through QV_TRY.
 */
#include "quorvane/server/common/one_member_bodies.hpp"

#include <array>

#include "quorvane/base/json_members.hpp"
#include "quorvane/base/record_form.hpp"

namespace quorvane::server {
namespace {

// Sixteen bodies of one text member share these readers, each naming its
// member and record; the member is read as a field of the record mapper
// reads it (base::form::member_field), the same words as a table's.

Result<base::OrderedJson> read_object_body(std::string_view body, std::string_view member, std::string_view record) {
    // The array is local and passed on only for the length of this call; the record name gains a
    // prefix, so "PutBody" is handed over as "struct PutBody".
    const std::array<std::string_view, 1> members{member};
    return base::read_record(body, members, "struct " + std::string(record));
}

}  // namespace

Result<std::string> read_text_member_body(std::string_view body, std::string_view member, std::string_view record) {
    auto value = QV_TRY(read_object_body(body, member, record));
    return base::form::member_field<std::string>(value, member, base::Presence::Required);
}

// The value type and the presence flag change together here: an optional string goes with
// Optional, a plain string with Required.
Result<std::optional<std::string>> read_optional_text_member_body(std::string_view body, std::string_view member,
                                                                  std::string_view record) {
    auto value = QV_TRY(read_object_body(body, member, record));
    return base::form::member_field<std::optional<std::string>>(value, member, base::Presence::Optional);
}

Result<PutBody> PutBody::read(std::string_view body) {
    return PutBody{QV_TRY(read_text_member_body(body, "content", "PutBody"))};
}

// Reads the same member as PutBody; only the record name handed to the reader differs.
Result<SaveBody> SaveBody::read(std::string_view body) {
    return SaveBody{QV_TRY(read_text_member_body(body, "content", "SaveBody"))};
}

Result<NameBody> NameBody::read(std::string_view body) {
    return NameBody{QV_TRY(read_text_member_body(body, "name", "NameBody"))};
}

Result<Rename> Rename::read(std::string_view body) {
    return Rename{QV_TRY(read_text_member_body(body, "name", "Rename"))};
}

// The project may be left out, so the result holds an optional that callers must test before use.
Result<ResetBody> ResetBody::read(std::string_view body) {
    return ResetBody{QV_TRY(read_optional_text_member_body(body, "project", "ResetBody"))};
}

Result<HomeImportBody> HomeImportBody::read(std::string_view body) {
    return HomeImportBody{QV_TRY(read_optional_text_member_body(body, "project", "HomeImportBody"))};
}

Result<UninstallBody> UninstallBody::read(std::string_view body) {
    return UninstallBody{QV_TRY(read_text_member_body(body, "id", "UninstallBody"))};
}

Result<AddModelBody> AddModelBody::read(std::string_view body) {
    return AddModelBody{QV_TRY(read_text_member_body(body, "id", "AddModelBody"))};
}

// KeyInput and ConnectInput both read "api_key", so renaming that member for clients means
// changing both.
Result<KeyInput> KeyInput::read(std::string_view body) {
    return KeyInput{QV_TRY(read_text_member_body(body, "api_key", "KeyInput"))};
}

Result<ConnectInput> ConnectInput::read(std::string_view body) {
    return ConnectInput{QV_TRY(read_text_member_body(body, "api_key", "ConnectInput"))};
}

}  // namespace quorvane::server
