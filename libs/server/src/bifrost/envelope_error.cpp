/*
 * Describes the error record as a table of two required fields, so that writing it to JSON and
 * reading it back both follow the same form.
 */
#include "quorvane/server/bifrost/envelope_error.hpp"

#include <array>

#include "quorvane/base/record_form.hpp"

namespace quorvane::base::form {

// The specialization has to stand before the two functions below, which use the form.
template <>
struct RecordForm<server::EnvelopeErrorBody> {
    using R = server::EnvelopeErrorBody;
    static constexpr std::string_view expecting = "struct EnvelopeError";
    static constexpr std::array fields{
        field<&R::code>("code", Req),
        field<&R::message>("message", Req),
    };
};

}  // namespace quorvane::base::form

namespace quorvane::server {

void to_json(base::OrderedJson& out, const EnvelopeErrorBody& record) { out = base::form::to_ordered_json(record); }

Result<EnvelopeErrorBody> EnvelopeErrorBody::from_json(const base::OrderedJson& value) {
    return base::form::read_record_object<EnvelopeErrorBody>(value);
}

}  // namespace quorvane::server
