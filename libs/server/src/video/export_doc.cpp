// Reading the export body: the timeline records by the server's strict
// record rules, with the failing value's path in front of the sentence.
#include <array>
#include <limits>
#include <span>

#include "quorvane/base/json_members.hpp"
#include "quorvane/server/video/export_plan.hpp"

namespace quorvane::server {

namespace {

using base::OrderedJson;

// record_of tests only for Required; Defaulted and Optional are treated alike there. What sets
// them apart is the last argument each reader gives to member(), false for Defaulted and true for
// Optional, so a field changed here has to be changed at its member() call as well.
enum class Presence { Required, Defaulted, Optional };

struct Field {
    std::string_view key;
    Presence presence;
};

// The innermost reader that fails puts the path on, and the readers around it hand the error up as
// it is, so a sentence carries one full path such as "doc.tracks[0].clips[2].in: ...". With a path
// the kind always becomes InvalidInput; with an empty path the error keeps its own kind.
Error at(const std::string& path, Error error) {
    if (path.empty()) return error;
    return Error(Error::Kind::InvalidInput, path + ": " + error.message);
}

Error shape(std::string message) { return Error(Error::Kind::InvalidInput, std::move(message)); }

// An empty path yields the bare key, so no path starts with a dot.
std::string join(const std::string& path, std::string_view key) {
    return path.empty() ? std::string(key) : path + "." + std::string(key);
}

// The object form of a record given as an object or as an array in field order.
Result<OrderedJson> record_of(const OrderedJson& value, std::span<const Field> fields, std::string_view record,
                              const std::string& path) {
    // Keys that are not in the field list pass through here without an error, and the readers
    // never look at them. The path of a missing field's error is the record's, since there is no
    // value of its own to point at.
    if (value.is_object()) {
        for (const auto& field : fields) {
            auto it = value.find(std::string(field.key));
            if (field.presence == Presence::Required && it == value.end())
                return std::unexpected(at(path, base::missing_field(field.key)));
        }
        return value;
    }
    if (!value.is_array()) return std::unexpected(at(path, base::invalid_type(value, "struct " + std::string(record))));
    // Refusing longer arrays first means that the loop below places every element it is given.
    if (value.size() > fields.size()) return std::unexpected(at(path, shape("trailing characters")));
    OrderedJson object = OrderedJson::object();
    for (std::size_t i = 0; i < fields.size(); ++i) {
        // The loop goes on past a missing optional field because a required one may follow it. An
        // empty Effect array skips "kind" at 0 and fails at "x" with "invalid length 1, expected
        // struct Effect with 6 elements": the number is the place of the first missing required
        // field, not the array's size.
        if (i >= value.size()) {
            // The timeline's records may end their array form before any
            // field that is not required.
            if (fields[i].presence != Presence::Required) continue;
            return std::unexpected(
                at(path, shape("invalid length " + std::to_string(i) + ", expected struct " + std::string(record) +
                               " with " + std::to_string(fields.size()) + " elements")));
        }
        // Naming the elements by position lets each reader below handle both forms with the same
        // lookups by key.
        object[std::string(fields[i].key)] = value[i];
    }
    return object;
}

// The member, or none when absent (or null for optional fields). Defaulted
// and required fields refuse null as a wrong kind through their readers.
const OrderedJson* member(const OrderedJson& object, std::string_view key, bool null_is_absent) {
    // The pointer leads into the caller's object, so the record it came from has to outlive it;
    // the readers keep theirs in a local for that reason.
    auto it = object.find(std::string(key));
    if (it == object.end()) return nullptr;
    if (null_is_absent && it->is_null()) return nullptr;
    return &*it;
}

Result<std::string> text_at(const OrderedJson& v, const std::string& path) {
    if (!v.is_string()) return std::unexpected(at(path, base::invalid_type(v, "a string")));
    return v.get<std::string>();
}

// Whole numbers are taken too: 5 is read as 5.0.
Result<double> number_at(const OrderedJson& v, const std::string& path) {
    if (!v.is_number()) return std::unexpected(at(path, base::invalid_type(v, "f64")));
    return v.get<double>();
}

Result<bool> bool_at(const OrderedJson& v, const std::string& path) {
    if (!v.is_boolean()) return std::unexpected(at(path, base::invalid_type(v, "a boolean")));
    return v.get<bool>();
}

Result<std::uint64_t> unsigned_at(const OrderedJson& v, const std::string& path, std::uint64_t max,
                                  std::string_view width) {
    // The JSON library counts unsigned values as integers too, and its parser keeps only negative
    // ones as signed. So this branch catches -3 and names the value: "invalid value: integer `-3`,
    // expected u64". The test below would call it a wrong kind instead.
    if (v.is_number_integer() && !v.is_number_unsigned())
        return std::unexpected(at(path, shape("invalid value: integer `" + std::to_string(v.get<std::int64_t>()) +
                                              "`, expected " + std::string(width))));
    // Numbers held as floating point stop here, even whole ones such as 3.0.
    if (!v.is_number_unsigned()) return std::unexpected(at(path, base::invalid_type(v, width)));
    const auto value = v.get<std::uint64_t>();
    if (value > max)
        return std::unexpected(
            at(path, shape("invalid value: integer `" + std::to_string(value) + "`, expected " + std::string(width))));
    return value;
}

Result<std::uint64_t> u64_at(const OrderedJson& v, const std::string& path) {
    return unsigned_at(v, path, std::numeric_limits<std::uint64_t>::max(), "u64");
}

// Each element is read under its own index, as in "clips[2]", and the first one that fails ends
// the whole list; no partial list is returned.
template <typename T, typename Read>
Result<std::vector<T>> list_at(const OrderedJson& v, const std::string& path, Read read) {
    if (!v.is_array()) return std::unexpected(at(path, base::invalid_type(v, "a sequence")));
    std::vector<T> out;
    out.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) out.push_back(QV_TRY(read(v[i], path + "[" + std::to_string(i) + "]")));
    return out;
}

Result<Transition> read_transition(const OrderedJson& v, const std::string& path) {
    static constexpr std::array<Field, 1> kFields{{{"frames", Presence::Required}}};
    // Indexing a non-const JSON object with a missing key would insert a null. The readers
    // therefore use o["..."] for Required fields alone, which record_of has already found, and go
    // through member() for the others.
    auto o = QV_TRY(record_of(v, kFields, "Transition", path));
    return Transition{QV_TRY(u64_at(o["frames"], join(path, "frames")))};
}

Result<Key> read_key(const OrderedJson& v, const std::string& path) {
    static constexpr std::array<Field, 2> kFields{{{"at", Presence::Required}, {"volume", Presence::Required}}};
    auto o = QV_TRY(record_of(v, kFields, "Key", path));
    Key key;
    key.at = QV_TRY(number_at(o["at"], join(path, "at")));
    key.volume = QV_TRY(number_at(o["volume"], join(path, "volume")));
    return key;
}

Result<Effect> read_effect(const OrderedJson& v, const std::string& path) {
    // The order of this table is the order of the array form, so moving an entry changes what
    // existing arrays mean. "kind" may be absent from an object, but an array has to give it,
    // because required fields stand behind it; only "amount" can be dropped from the end.
    static constexpr std::array<Field, 6> kFields{{{"kind", Presence::Defaulted},
                                                   {"x", Presence::Required},
                                                   {"y", Presence::Required},
                                                   {"w", Presence::Required},
                                                   {"h", Presence::Required},
                                                   {"amount", Presence::Defaulted}}};
    auto o = QV_TRY(record_of(v, kFields, "Effect", path));
    Effect effect;
    // When the member is absent, the value that Effect starts with stays in place.
    if (auto* m = member(o, "kind", false)) effect.kind = QV_TRY(text_at(*m, join(path, "kind")));
    effect.x = QV_TRY(number_at(o["x"], join(path, "x")));
    effect.y = QV_TRY(number_at(o["y"], join(path, "y")));
    effect.w = QV_TRY(number_at(o["w"], join(path, "w")));
    effect.h = QV_TRY(number_at(o["h"], join(path, "h")));
    if (auto* m = member(o, "amount", false)) effect.amount = QV_TRY(number_at(*m, join(path, "amount")));
    return effect;
}

Result<Clip> read_clip(const OrderedJson& v, const std::string& path) {
    // The last required field, "length", is fifth, so the shortest array form has five elements:
    // id, link, source, in, length. In it link may be null, while id has to be a string. New
    // fields belong at the end and must not be Required, or shorter arrays stop being accepted.
    static constexpr std::array<Field, 14> kFields{{{"id", Presence::Defaulted},
                                                    {"link", Presence::Optional},
                                                    {"source", Presence::Required},
                                                    {"in", Presence::Required},
                                                    {"length", Presence::Required},
                                                    {"enter", Presence::Optional},
                                                    {"exit", Presence::Optional},
                                                    {"start", Presence::Defaulted},
                                                    {"volume", Presence::Optional},
                                                    {"fadeIn", Presence::Optional},
                                                    {"fadeOut", Presence::Optional},
                                                    {"keys", Presence::Optional},
                                                    {"effects", Presence::Optional},
                                                    {"speed", Presence::Optional}}};
    auto o = QV_TRY(record_of(v, kFields, "Clip", path));
    Clip clip;
    if (auto* m = member(o, "id", false)) clip.id = QV_TRY(text_at(*m, join(path, "id")));
    // The true marks the fields where null means the same as leaving the member out.
    if (auto* m = member(o, "link", true)) clip.link = QV_TRY(text_at(*m, join(path, "link")));
    clip.source = QV_TRY(text_at(o["source"], join(path, "source")));
    clip.in = QV_TRY(number_at(o["in"], join(path, "in")));
    clip.length = QV_TRY(u64_at(o["length"], join(path, "length")));
    // The nested record extends the path, so a bad count is reported at "...enter.frames".
    if (auto* m = member(o, "enter", true)) clip.enter = QV_TRY(read_transition(*m, join(path, "enter")));
    if (auto* m = member(o, "exit", true)) clip.exit = QV_TRY(read_transition(*m, join(path, "exit")));
    if (auto* m = member(o, "start", false)) clip.start = QV_TRY(u64_at(*m, join(path, "start")));
    if (auto* m = member(o, "volume", true)) clip.volume = QV_TRY(number_at(*m, join(path, "volume")));
    if (auto* m = member(o, "fadeIn", true)) clip.fade_in = QV_TRY(u64_at(*m, join(path, "fadeIn")));
    if (auto* m = member(o, "fadeOut", true)) clip.fade_out = QV_TRY(u64_at(*m, join(path, "fadeOut")));
    if (auto* m = member(o, "keys", true)) clip.keys = QV_TRY(list_at<Key>(*m, join(path, "keys"), read_key));
    if (auto* m = member(o, "effects", true))
        clip.effects = QV_TRY(list_at<Effect>(*m, join(path, "effects"), read_effect));
    if (auto* m = member(o, "speed", true)) clip.speed = QV_TRY(number_at(*m, join(path, "speed")));
    return clip;
}

Result<Track> read_track(const OrderedJson& v, const std::string& path) {
    // An array holding just the kind skips "muted" and fails at "clips" with "invalid length 2,
    // expected struct Track with 3 elements".
    static constexpr std::array<Field, 3> kFields{
        {{"kind", Presence::Optional}, {"muted", Presence::Defaulted}, {"clips", Presence::Required}}};
    auto o = QV_TRY(record_of(v, kFields, "Track", path));
    Track track;
    if (auto* m = member(o, "kind", true)) track.kind = QV_TRY(text_at(*m, join(path, "kind")));
    if (auto* m = member(o, "muted", false)) track.muted = QV_TRY(bool_at(*m, join(path, "muted")));
    track.clips = QV_TRY(list_at<Clip>(o["clips"], join(path, "clips"), read_clip));
    return track;
}

Result<Source> read_source(const OrderedJson& v, const std::string& path) {
    static constexpr std::array<Field, 2> kFields{{{"id", Presence::Required}, {"path", Presence::Required}}};
    auto o = QV_TRY(record_of(v, kFields, "Source", path));
    Source source;
    source.id = QV_TRY(text_at(o["id"], join(path, "id")));
    source.path = QV_TRY(text_at(o["path"], join(path, "path")));
    return source;
}

// This reading settles shape and kind, not sense: fps is taken as any number, and clip sources are
// not matched against the source list. Members are read in the order below, so when several are
// bad, the first of them is the one reported.
Result<Doc> read_doc(const OrderedJson& v, const std::string& path) {
    static constexpr std::array<Field, 3> kFields{
        {{"fps", Presence::Required}, {"sources", Presence::Required}, {"tracks", Presence::Required}}};
    auto o = QV_TRY(record_of(v, kFields, "Doc", path));
    Doc doc;
    doc.fps = QV_TRY(number_at(o["fps"], join(path, "fps")));
    doc.sources = QV_TRY(list_at<Source>(o["sources"], join(path, "sources"), read_source));
    doc.tracks = QV_TRY(list_at<Track>(o["tracks"], join(path, "tracks"), read_track));
    return doc;
}

}  // namespace

Result<ExportBody> ExportBody::read(std::string_view text) {
    static constexpr std::array<std::string_view, 5> kMembers = {"doc", "width", "height", "fit", "out"};
    auto json = QV_TRY(base::read_record(text, kMembers, "struct ExportBody"));
    // All five members are looked for before any value is read, so a body without "out" is told so
    // even when its doc is malformed too. It also makes the json["..."] lookups below find what
    // they ask for.
    for (auto name : kMembers) {
        if (json.find(std::string(name)) == json.end()) return std::unexpected(base::missing_field(name));
    }
    ExportBody body;
    // The path starts as "doc" here, and every nested reader adds to it.
    body.doc = QV_TRY(read_doc(json["doc"], "doc"));
    // The cast loses nothing, because unsigned_at has already refused whatever is above
    // 4294967295.
    body.width = static_cast<std::uint32_t>(
        QV_TRY(unsigned_at(json["width"], "width", std::numeric_limits<std::uint32_t>::max(), "u32")));
    body.height = static_cast<std::uint32_t>(
        QV_TRY(unsigned_at(json["height"], "height", std::numeric_limits<std::uint32_t>::max(), "u32")));
    const auto& fit = json["fit"];
    // This test has to come first: the last branch below takes the value as a string, which throws
    // for another kind.
    if (!fit.is_string()) return std::unexpected(at("fit", base::invalid_type(fit, "enum ExportFit")));
    if (fit == "fit") {
        body.fit = ExportFit::Fit;
    } else if (fit == "fill") {
        body.fit = ExportFit::Fill;
    } else {
        return std::unexpected(
            at("fit", shape("unknown variant `" + fit.get<std::string>() + "`, expected `fit` or `fill`")));
    }
    body.out = QV_TRY(text_at(json["out"], "out"));
    return body;
}

}  // namespace quorvane::server
