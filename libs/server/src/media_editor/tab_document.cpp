// The tab document's readers, writers, asset references and the rules of a
// saved document.
#include "quorvane/server/media_editor/tab_document.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <span>

#include "media_editor/record_reading.hpp"
#include "quorvane/base/hash.hpp"
#include "quorvane/base/json.hpp"
#include "quorvane/base/json_members.hpp"

namespace quorvane::server {

namespace {

using namespace media_records;

MediaJson optional_text(const std::optional<std::string>& value) { return value ? MediaJson(*value) : MediaJson(); }
MediaJson optional_part(const std::optional<MediaJson>& value) { return value ? *value : MediaJson(); }

// as_record gets one of these lists for each body it reads. A new member needs its name here, a
// line in the type's from_json and, if it is to be written back, one in its to_json.
constexpr std::array<std::string_view, 3> kStepMembers{"label", "kind", "data"};
constexpr std::array<std::string_view, 3> kHistoryMembers{"dropped", "done", "undone"};
constexpr std::array<std::string_view, 22> kLayerMembers{
    "id",     "name",  "kind",         "parent",     "lock_pixels", "lock_position", "label",      "x",
    "y",      "width", "height",       "visible",    "opacity",     "blend",         "background", "clipped",
    "pixels", "mask",  "mask_enabled", "adjustment", "smart",       "effects"};
// A tab's body may bring `base` but not `revision`: from_json leaves the revision unset, and
// to_json does not write base back.
constexpr std::array<std::string_view, 13> kTabMembers{"id",     "title", "width",     "height", "active_layer_id",
                                                       "source", "view",  "selection", "layers", "history",
                                                       "kept",   "thumb", "base"};
constexpr std::array<std::string_view, 2> kSameTabMembers{"id", "unchanged"};
constexpr std::array<std::string_view, 3> kSessionMembers{"front", "tabs", "closed"};

}  // namespace

// The first member that fails ends the read through QV_TRY. The kind may be any text at this
// point; check_tab is what limits it to "pixels" or "doc".
Result<Step> Step::from_json(const MediaJson& value) {
    const MediaJson o = QV_TRY(as_record(value, kStepMembers, "struct Step"));
    Step step;
    step.label = QV_TRY(required(o, "label", text_of));
    step.kind = QV_TRY(required(o, "kind", text_of));
    step.data = QV_TRY(required(o, "data", any_of));
    return step;
}

// Each member may be left out, so an empty record reads as dropped 0 with no steps done or undone.
Result<History> History::from_json(const MediaJson& value) {
    const MediaJson o = QV_TRY(as_record(value, kHistoryMembers, "struct History"));
    History history;
    history.dropped = QV_TRY(defaulted(o, "dropped", std::int64_t{0}, integer_of));
    history.done = QV_TRY(defaulted(o, "done", std::vector<Step>{}, list_of<Step>));
    history.undone = QV_TRY(defaulted(o, "undone", std::vector<Step>{}, list_of<Step>));
    return history;
}

// Position and opacity may be fractions, while width and height must be integers. How the members
// fit together is not tested here; check_layer_kind and check_layer_stack do that once the session
// is read.
Result<Layer> Layer::from_json(const MediaJson& value) {
    const MediaJson o = QV_TRY(as_record(value, kLayerMembers, "struct Layer"));
    Layer l;
    l.id = QV_TRY(required(o, "id", text_of));
    l.name = QV_TRY(required(o, "name", text_of));
    l.kind = QV_TRY(required(o, "kind", text_of));
    l.parent = QV_TRY(optional(o, "parent", text_of));
    l.lock_pixels = QV_TRY(defaulted(o, "lock_pixels", false, flag_of));
    l.lock_position = QV_TRY(defaulted(o, "lock_position", false, flag_of));
    l.label = QV_TRY(optional(o, "label", text_of));
    l.x = QV_TRY(required(o, "x", number_of));
    l.y = QV_TRY(required(o, "y", number_of));
    l.width = QV_TRY(required(o, "width", integer_of));
    l.height = QV_TRY(required(o, "height", integer_of));
    l.visible = QV_TRY(required(o, "visible", flag_of));
    l.opacity = QV_TRY(required(o, "opacity", number_of));
    l.blend = QV_TRY(required(o, "blend", text_of));
    l.background = QV_TRY(defaulted(o, "background", false, flag_of));
    l.clipped = QV_TRY(defaulted(o, "clipped", false, flag_of));
    l.pixels = QV_TRY(optional(o, "pixels", text_of));
    l.mask = QV_TRY(optional(o, "mask", text_of));
    // A layer written without this flag has its mask enabled; the other flags count as false when
    // they are left out.
    l.mask_enabled = QV_TRY(defaulted(o, "mask_enabled", true, flag_of));
    l.adjustment = QV_TRY(optional(o, "adjustment", any_of));
    l.smart = QV_TRY(optional(o, "smart", any_of));
    l.effects = QV_TRY(optional(o, "effects", any_of));
    return l;
}

Result<Tab> Tab::from_json(const MediaJson& value) {
    const MediaJson o = QV_TRY(as_record(value, kTabMembers, "struct Tab"));
    Tab t;
    t.id = QV_TRY(required(o, "id", text_of));
    t.title = QV_TRY(optional(o, "title", text_of));
    t.width = QV_TRY(required(o, "width", integer_of));
    t.height = QV_TRY(required(o, "height", integer_of));
    t.active_layer_id = QV_TRY(required(o, "active_layer_id", text_of));
    t.source = QV_TRY(optional(o, "source", any_of));
    t.view = QV_TRY(required(o, "view", any_of));
    t.selection = QV_TRY(optional(o, "selection", any_of));
    t.layers = QV_TRY(required(o, "layers", list_of<Layer>));
    if (const MediaJson* history = find(o, "history")) t.history = QV_TRY(History::from_json(*history));
    t.kept = QV_TRY(defaulted(o, "kept", false, flag_of));
    t.thumb = QV_TRY(optional(o, "thumb", text_of));
    t.base = QV_TRY(optional(o, "base", text_of));
    return t;
}

// Refusing other keys is what tells this short entry from a full tab: {"id": "a", "width": 10}
// fails at width, and read_tab_write goes on to Tab. Without the loop, a full tab that also held
// `unchanged` would be taken for the short form and lose its picture.
Result<SameTab> SameTab::from_json(const MediaJson& value) {
    const MediaJson o = QV_TRY(as_record(value, kSameTabMembers, "struct SameTab"));
    for (const auto& [key, member] : o.items()) {
        if (key != "id" && key != "unchanged")
            return fail(Error::Kind::InvalidInput, "unknown field `" + key + "`, expected `id` or `unchanged`");
    }
    SameTab same;
    same.id = QV_TRY(required(o, "id", text_of));
    same.unchanged = QV_TRY(required(o, "unchanged", flag_of));
    return same;
}

// No object fits both forms, since Tab requires width and SameTab refuses it. The reasons of the
// two failed tries are dropped, so whatever was wrong in the entry, the caller gets the one
// general sentence.
Result<TabWrite> read_tab_write(const MediaJson& value) {
    if (auto same = SameTab::from_json(value)) return TabWrite(std::move(*same));
    if (auto tab = Tab::from_json(value)) return TabWrite(std::move(*tab));
    return fail(Error::Kind::InvalidInput, "data did not match any variant of untagged enum TabWrite");
}

const std::string& tab_write_id(const TabWrite& entry) {
    // The lambda spells out its reference return type: a plain auto would copy the id and leave
    // the caller a reference to a dead temporary. The result points into `entry` and is valid no
    // longer than it.
    return std::visit([](const auto& e) -> const std::string& { return e.id; }, entry);
}

namespace {

// The media editor's bodies refuse a repeated key at any depth, the first
// one of the text, placed like every other refusal.
Status refuse_repeats(const MediaJson& value) {
    if (value.is_array()) {
        for (const auto& item : value) QV_TRY(refuse_repeats(item));
        return ok();
    }
    if (!value.is_object()) return ok();
    // An object holds one value for each key, so a repeat no longer shows in the parsed value; the
    // place noted for its container has to be asked.
    if (const auto* place = base::json_container_place(value); place && !place->repeats.empty()) {
        const auto& repeat = place->repeats.front();
        const std::string sentence = "duplicate field `" + repeat.key + "` at line " + std::to_string(repeat.line) +
                                     " column " + std::to_string(repeat.column);
        return fail(Error::Kind::InvalidInput, place->path.empty() ? sentence : place->path + ": " + sentence);
    }
    for (const auto& [key, item] : value.items()) QV_TRY(refuse_repeats(item));
    return ok();
}

}  // namespace

// `places` is opened before the text is read and stays open until the search for repeats is done,
// because refuse_repeats looks up the containers' places. Text that does not parse fails before
// that search.
Result<MediaJson> read_strict_body(std::string_view text) {
    base::JsonDecodeSession places;
    auto value = QV_TRY(base::read_json_text(text));
    QV_TRY(refuse_repeats(value));
    return value;
}

// This decode session lasts until from_json is done, while the one inside read_strict_body ends
// when that function returns. Repeats are searched for first, so a repeated key is reported ahead
// of a missing or mistyped member.
Result<SessionWrite> SessionWrite::read(std::string_view text) {
    base::JsonDecodeSession places;
    return from_json(QV_TRY(read_strict_body(text)));
}

// Reads the shape alone; the rules between tabs, such as ids of their own, are left to
// check_session. An empty array of tabs is accepted, a body without `tabs` is not.
Result<SessionWrite> SessionWrite::from_json(const MediaJson& value) {
    const MediaJson o = QV_TRY(as_record(value, kSessionMembers, "struct SessionWrite"));
    SessionWrite session;
    session.front = QV_TRY(optional(o, "front", text_of));
    // The lambda hands out a pointer so that the array is not copied. `tabs` refers into `o`,
    // which must stay alive and unchanged until the loop below ends.
    const MediaJson& tabs = *QV_TRY(([&]() -> Result<const MediaJson*> {
        const MediaJson* v = find(o, "tabs");
        if (!v) return std::unexpected(base::missing_field("tabs"));
        if (!v->is_array()) return std::unexpected(base::member_type_error(*v, "a sequence", "tabs"));
        return v;
    })());
    session.tabs.reserve(tabs.size());
    for (std::size_t i = 0; i < tabs.size(); ++i) {
        auto entry = read_tab_write(tabs[i]);
        // The first bad entry refuses the whole session. The index counts from zero, so the second
        // tab is marked tabs[1].
        if (!entry) return std::unexpected(entry.error().with_context("tabs[" + std::to_string(i) + "]"));
        session.tabs.push_back(std::move(*entry));
    }
    session.closed = QV_TRY(optional(o, "closed", texts_of));
    return session;
}

MediaJson to_json(const Step& step) {
    return MediaJson{{"label", step.label}, {"kind", step.kind}, {"data", step.data}};
}

MediaJson to_json(const History& history) {
    MediaJson done = MediaJson::array();
    MediaJson undone = MediaJson::array();
    for (const auto& s : history.done) done.push_back(to_json(s));
    for (const auto& s : history.undone) undone.push_back(to_json(s));
    MediaJson out = MediaJson::object();
    out["dropped"] = history.dropped;
    out["done"] = std::move(done);
    out["undone"] = std::move(undone);
    return out;
}

// tab_revision hashes this text: adding or renaming a member here, or writing an absent one as
// something other than null, gives a new revision to tabs whose content is the same.
MediaJson to_json(const Layer& l) {
    MediaJson o = MediaJson::object();
    o["id"] = l.id;
    o["name"] = l.name;
    o["kind"] = l.kind;
    o["parent"] = optional_text(l.parent);
    o["lock_pixels"] = l.lock_pixels;
    o["lock_position"] = l.lock_position;
    o["label"] = optional_text(l.label);
    o["x"] = l.x;
    o["y"] = l.y;
    o["width"] = l.width;
    o["height"] = l.height;
    o["visible"] = l.visible;
    o["opacity"] = l.opacity;
    o["blend"] = l.blend;
    o["background"] = l.background;
    o["clipped"] = l.clipped;
    o["pixels"] = optional_text(l.pixels);
    o["mask"] = optional_text(l.mask);
    o["mask_enabled"] = l.mask_enabled;
    o["adjustment"] = optional_part(l.adjustment);
    o["smart"] = optional_part(l.smart);
    o["effects"] = optional_part(l.effects);
    return o;
}

MediaJson to_json(const Tab& t) {
    MediaJson layers = MediaJson::array();
    for (const auto& l : t.layers) layers.push_back(to_json(l));
    MediaJson o = MediaJson::object();
    o["id"] = t.id;
    o["title"] = optional_text(t.title);
    o["width"] = t.width;
    o["height"] = t.height;
    o["active_layer_id"] = t.active_layer_id;
    o["source"] = optional_part(t.source);
    o["view"] = t.view;
    o["selection"] = optional_part(t.selection);
    o["layers"] = std::move(layers);
    o["history"] = to_json(t.history);
    o["kept"] = t.kept;
    o["thumb"] = optional_text(t.thumb);
    // Left out when unset, where the other optional members become null. tab_revision clears it on
    // its copy, and so it does not enter the hash at all.
    if (t.revision) o["revision"] = *t.revision;
    return o;
}

// Equal documents give the same 16 hex digits, the first 64 bits of the SHA-256. A revision left
// in would make the result depend on the one before, so it is cleared, on a copy to leave `tab` as
// it is. View, history and `kept` are in the text, so a change to one of them alone also gives a
// new revision.
std::string tab_revision(const Tab& tab) {
    Tab document = tab;
    document.revision.reset();
    document.base.reset();
    // Bytes that are not valid UTF-8 are replaced; with the library's default handler, a title
    // holding some would make the dump throw.
    return base::sha256_hex(to_json(document).dump(-1, ' ', false, MediaJson::error_handler_t::replace)).substr(0, 16);
}

MediaJson to_json(const MediaSession& session) {
    MediaJson tabs = MediaJson::array();
    for (const auto& t : session.tabs) tabs.push_back(to_json(t));
    MediaJson o = MediaJson::object();
    o["front"] = optional_text(session.front);
    o["tabs"] = std::move(tabs);
    return o;
}

namespace {

// Adds to `out` without clearing it, so callers can gather from several values. {"asset": "ab",
// "list": [{"asset": "cd"}]} adds ab and cd, while {"asset": {"asset": "ef"}} adds nothing, as an
// `asset` that is not text is not searched further. It is a template because MediaJson and
// nlohmann::json are different types.
template <typename Json>
void walk_asset_refs(const Json& value, std::set<std::string>& out) {
    if (value.is_array()) {
        for (const auto& element : value) walk_asset_refs(element, out);
    } else if (value.is_object()) {
        for (const auto& [key, member] : value.items()) {
            if (key == "asset") {
                if (member.is_string()) out.insert(member.template get<std::string>());
            } else {
                walk_asset_refs(member, out);
            }
        }
    }
}

}  // namespace

void json_asset_refs(const MediaJson& value, std::set<std::string>& out) { walk_asset_refs(value, out); }
void json_asset_refs(const nlohmann::json& value, std::set<std::string>& out) { walk_asset_refs(value, out); }

namespace {

// The pixels and mask of each layer held in data[side].layers of a "doc" step.
void doc_step_layer_refs(const MediaJson& data, std::string_view side, std::set<std::string>& out) {
    // A step's data has no fixed shape, so each level is tested before it is opened. A missing or
    // mistyped one adds nothing and is no failure.
    if (!data.is_object()) return;
    const MediaJson* half = find(data, side);
    if (!half || !half->is_object()) return;
    const MediaJson* layers = find(*half, "layers");
    if (!layers || !layers->is_array()) return;
    for (const auto& layer : *layers) {
        if (!layer.is_object()) continue;
        // These hold a hash directly under their own names, which walk_asset_refs passes over
        // because it takes text only under "asset".
        for (std::string_view key : {"pixels", "mask"}) {
            const MediaJson* ref = find(layer, key);
            if (ref && ref->is_string()) out.insert(ref->get<std::string>());
        }
    }
}

}  // namespace

// The set holds each hash once, in ascending order, however many layers or steps name it. Whether
// the assets exist is not asked here.
std::set<std::string> tab_asset_hashes(const Tab& tab) {
    std::set<std::string> out;
    if (tab.thumb) out.insert(*tab.thumb);
    if (tab.selection) json_asset_refs(*tab.selection, out);
    for (const auto& layer : tab.layers) {
        if (layer.pixels) out.insert(*layer.pixels);
        if (layer.mask) out.insert(*layer.mask);
        if (layer.adjustment) json_asset_refs(*layer.adjustment, out);
        if (layer.smart) json_asset_refs(*layer.smart, out);
    }
    // Undone steps count too: they are part of the tab's history, and redoing one needs the assets
    // it names.
    for (const auto* steps : {&tab.history.done, &tab.history.undone}) {
        for (const auto& step : *steps) {
            json_asset_refs(step.data, out);
            if (step.kind == "doc") {
                doc_step_layer_refs(step.data, "before", out);
                doc_step_layer_refs(step.data, "after", out);
            }
        }
    }
    return out;
}

// A group stands after its members in the list, so the walk from last to first meets it before
// them. [a in g, b in g, g, c] passes: g opens, then b and a find it open. [a in g, c, g] fails: c
// has no parent and closes g before a is reached.
std::optional<std::string> check_layer_stack(const std::vector<Layer>& layers) {
    // Filled before the walk, so that a parent missing from the stack can be told from one that is
    // there but not open. The keys are views of the ids in `layers`.
    std::map<std::string_view, const Layer*> by_id;
    for (const auto& layer : layers) {
        if (!by_id.emplace(layer.id, &layer).second) return "two layers share the id " + layer.id;
    }
    std::vector<std::string_view> open_groups;  // innermost last
    for (auto it = layers.rbegin(); it != layers.rend(); ++it) {
        const Layer& layer = *it;
        if (layer.parent) {
            const auto found = by_id.find(*layer.parent);
            if (found == by_id.end())
                return "layer " + layer.id + " names a group that is not in the stack (" + *layer.parent + ")";
            if (found->second->kind != "group")
                return "layer " + layer.id + " names " + *layer.parent + " as its group, and it is not one";
            // A group is opened only after its own parent has been tested, so one that names
            // itself, or two that name each other, end here as not open.
            const auto at = std::find(open_groups.begin(), open_groups.end(), std::string_view(*layer.parent));
            if (at == open_groups.end())
                return "layer " + layer.id + " is not directly under the rest of group " + *layer.parent;
            // Going back to an outer group closes those inside it: with g and h open, a layer in g
            // leaves only g, and a later layer in h is refused.
            open_groups.erase(at + 1, open_groups.end());
        } else {
            open_groups.clear();
        }
        if (layer.kind == "group") open_groups.push_back(layer.id);
    }
    return std::nullopt;
}

namespace {

// A pixels layer must have pixels and may be a smart object; a group or an adjustment may not be
// one.
std::optional<std::string> check_layer_kind(const Layer& layer) {
    const bool known = layer.kind == "group" || layer.kind == "pixels" || layer.kind == "adjustment";
    if (!known) return "Layer " + layer.id + " is of no known kind (" + layer.kind + ")";
    if (layer.kind == "pixels") {
        if (!layer.pixels) return "Layer " + layer.id + " has no pixels";
        return std::nullopt;
    }
    if (layer.smart) return "Layer " + layer.id + " is a " + layer.kind + " and cannot be a smart object";
    return std::nullopt;
}

// The first broken rule is the one reported: the size and at least one layer, then each layer by
// itself, then the stack, then the undo steps.
std::optional<std::string> check_tab(const Tab& tab) {
    if (tab.width < 1 || tab.height < 1 || tab.layers.empty()) return "Tab " + tab.id + " has no picture";
    for (const auto& layer : tab.layers) {
        if (auto broken = check_layer_kind(layer)) return broken;
    }
    if (auto broken = check_layer_stack(tab.layers)) return "Tab " + tab.id + "'s layers are not a stack: " + *broken;
    for (const auto* steps : {&tab.history.done, &tab.history.undone}) {
        for (const auto& step : *steps) {
            if (step.kind != "pixels" && step.kind != "doc")
                return "An undo step is of no known kind (" + step.kind + ")";
        }
    }
    return std::nullopt;
}

}  // namespace

// Full and short entries share one set of ids, so a tab cannot come in both forms. The set holds
// views into `session`, which works because tab_write_id gives a reference and not a copy.
std::optional<std::string> check_session(const SessionWrite& session) {
    std::set<std::string_view> seen;
    for (const auto& entry : session.tabs) {
        const std::string& id = tab_write_id(entry);
        if (id.empty() || !seen.insert(id).second) return std::string("Every tab needs an id of its own");
        if (const auto* same = std::get_if<SameTab>(&entry)) {
            if (!same->unchanged) return "Tab " + same->id + " is named without its picture";
            continue;
        }
        if (auto broken = check_tab(std::get<Tab>(entry))) return broken;
    }
    // Asked after the loop, since the tab in front may be any entry, a short one included. A
    // session without a front passes even with no tabs; a front with an empty list is refused.
    if (session.front && !seen.contains(*session.front)) return std::string("The tab in front is not one of the tabs");
    return std::nullopt;
}

}  // namespace quorvane::server
