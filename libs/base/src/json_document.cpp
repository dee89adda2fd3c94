/*
 * Reads JSON text into ordered values and, while a JsonDecodeSession is open on the thread,
 * remembers where in the text the values stood, so that later errors can name a path, line and
 * column. TextReader collects children in frames and records their places when the enclosing
 * container closes; the places go into a thread-local registry keyed by address. The lookup and
 * error functions search that registry with the value they are given. A value must therefore stay
 * where it was read: after a copy, json_place_copy has to carry the places over. Without a session
 * the same calls work, but errors have less or no position.
 */
#include "quorvane/base/json_document.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <unordered_map>
#include <utility>

#include "quorvane/base/json_events.hpp"
#include "quorvane/base/text.hpp"

namespace quorvane::base {
namespace {

using Json = nlohmann::ordered_json;

// values is keyed by the address of the value itself, containers by the address of an array's or
// object's storage. Moving a container to another Json thus loses its entry in values but keeps
// the one in containers, along with the entries of the values inside it.
struct Registry {
    int sessions = 0;
    std::unordered_map<const void*, JsonPlace> values;
    std::unordered_map<const void*, JsonContainerPlace> containers;

    // Every route handler opens a session: one that read no JSON costs no allocation.
    void clear() {
        if (!values.empty()) values = {};
        if (!containers.empty()) containers = {};
    }
};

// One registry for each thread: a session opened on one thread records nothing for text read on
// another.
Registry& registry() {
    thread_local Registry r;
    return r;
}

Registry* active_registry() {
    Registry& r = registry();
    return r.sessions > 0 ? &r : nullptr;
}

// The storage of an array or object, which keeps its address when the value
// holding it is moved.
const void* container_key(const Json& value) {
    if (value.is_object()) return &value.get_ref<const Json::object_t&>();
    if (value.is_array()) return &value.get_ref<const Json::array_t&>();
    return nullptr;
}

std::pair<std::size_t, std::size_t> json_line_column(std::string_view text, std::size_t index) {
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < index && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return {line, index - line_start};
}

// The root has an empty path, so its member b is plain "b", while the same member under a is
// "a.b".
std::string join_key(const std::string& path, std::string_view key) {
    if (path.empty()) return std::string(key);
    return path + "." + std::string(key);
}

std::string join_index(const std::string& path, std::size_t index) { return path + "[" + std::to_string(index) + "]"; }

std::string placed(std::string_view path, const std::string& sentence,
                   std::optional<std::pair<std::size_t, std::size_t>> at) {
    std::string out;
    if (!path.empty()) {
        out += path;
        out += ": ";
    }
    out += sentence;
    if (at) out += " at line " + std::to_string(at->first) + " column " + std::to_string(at->second);
    return out;
}

// Builds the value from the scanner's events (json_events.hpp), and the place
// of every value in it when a session is open. A repeated unique top member
// is refused at its key, as soon as the scanner meets it.
class TextReader final : public JsonEventSink {
public:
    // places is null when no session is open, and then no paths or places are kept. The line feeds
    // are listed once here, so that the many positions a session needs do not each scan the text
    // from its start.
    TextReader(std::string_view text, const JsonTextOptions& options, Registry* places)
        : t_(text), options_(options), places_(places) {
        if (places_) {
            for (std::size_t i = 0; i < t_.size(); ++i)
                if (t_[i] == '\n') newlines_.push_back(i);
        }
    }

    Result<Json> read() {
        JsonScanOptions scan;
        scan.max_depth = kJsonNestingLimit;
        QV_TRY(scan_json(t_, scan, *this));
        return std::move(root_);
    }

    Status on_event(JsonEvent& e) override {
        using K = JsonEvent::Kind;
        switch (e.kind) {
            case K::BeginObject:
            case K::BeginArray: {
                Frame& frame = frames_.emplace_back();
                frame.object = e.kind == K::BeginObject;
                frame.start = e.start;
                // The new frame is already on the stack, so its parent is the one before it. The
                // root keeps an empty path.
                if (places_ && frames_.size() > 1) frame.path = child_path(frames_[frames_.size() - 2]);
                return {};
            }
            case K::Key: return key(frames_.back(), std::move(e.text), e.end);
            case K::EndObject:
            case K::EndArray: {
                // The frame comes off the stack before done runs, which then sees the parent on
                // top. The container's own place is not recorded yet: the parent does that on
                // closing, once the value has reached its final address.
                Frame frame = std::move(frames_.back());
                frames_.pop_back();
                Json out = frame.object ? close_object(frame, e.end) : close_array(frame, e.end);
                return done(std::move(out), frame.start, e.end);
            }
            case K::String: return done(Json(std::move(e.text)), e.start, e.end);
            case K::Null: return done(Json(nullptr), e.start, e.end);
            case K::Boolean: return done(Json(e.boolean), e.start, e.end);
            case K::Integer:
                // "-0" is kept as the double it reads as.
                return done(e.integer == 0 ? Json(-0.0) : Json(e.integer), e.start, e.end);
            case K::Unsigned: return done(Json(e.unsigned_integer), e.start, e.end);
            case K::Float: return done(Json(e.floating), e.start, e.end);
        }
        return {};
    }

private:
    struct Spot {
        std::size_t start;
        std::size_t end;
    };

    // One array or object still open. Its children wait here and move into the real container only
    // when it closes and their number is known.
    struct Frame {
        bool object = false;
        std::size_t start = 0;
        std::string path;
        // Arrays
        std::vector<Json> items;
        std::vector<Spot> item_spots;
        // Objects: members in order; a repeated key keeps its last value.
        std::vector<std::pair<std::string, Json>> members;
        // Maps a key to its position in members, so that a repeat finds the value it replaces.
        std::unordered_map<std::string, std::size_t> index;
        std::unordered_map<std::string, Spot> spots;
        std::vector<JsonContainerPlace::Repeat> repeats;
        // The position after each key, repeats included, for json_key_error.
        std::vector<JsonContainerPlace::Repeat> key_ends;
        std::string key;  // the member whose value comes next
    };

    // Must run before the child is added to its parent: items.size() is then the index the child
    // will get. After two finished elements of xs, the next one is "xs[2]".
    std::string child_path(const Frame& parent) const {
        return parent.object ? join_key(parent.path, parent.key) : join_index(parent.path, parent.items.size());
    }

    Status key(Frame& frame, std::string key, std::size_t end) {
        if (places_) {
            auto [line, column] = line_column(end);
            frame.key_ends.push_back({key, line, column});
        }
        // index is filled by done, so a key counts as seen once its first value is complete. Only
        // in the outermost object can a repeat be refused; elsewhere, or for a name that is not
        // listed, it is noted and reading goes on.
        if (frame.index.contains(key)) {
            if (frames_.size() == 1 && unique_top(key)) {
                auto [line, column] = line_column(end);
                return std::unexpected(Error(Error::Kind::InvalidInput,
                                             placed("", "duplicate field `" + key + "`", std::pair(line, column))));
            }
            auto [line, column] = line_column(end);
            frame.repeats.push_back({key, line, column});
        }
        frame.key = std::move(key);
        return {};
    }

    Status done(Json value, std::size_t start, std::size_t end) {
        if (frames_.empty()) {
            root_ = std::move(value);
            return {};
        }
        Frame& parent = frames_.back();
        if (!parent.object) {
            parent.items.push_back(std::move(value));
            parent.item_spots.push_back({start, end});
            return {};
        }
        // Has to come before the key is moved into members below. A repeat overwrites the spot, so
        // the place belongs to the value that is kept.
        if (places_) parent.spots[parent.key] = {start, end};
        // A repeat keeps the first position and takes the last value: {"a":1,"b":2,"a":3} becomes
        // {"a":3,"b":2}.
        auto [at, fresh] = parent.index.try_emplace(parent.key, parent.members.size());
        if (fresh)
            parent.members.emplace_back(std::move(parent.key), std::move(value));
        else
            parent.members[at->second].second = std::move(value);
        return {};
    }

    // The elements' places are recorded only once all of them sit in the final vector. The array
    // may be moved afterwards, since its storage and the elements in it keep their addresses.
    Json close_array(Frame& frame, std::size_t end) {
        Json out = Json::array();
        // Filled at its final size, so that no element is copied away from its place.
        auto& items = out.get_ref<Json::array_t&>();
        items.reserve(frame.items.size());
        for (auto& item : frame.items) items.push_back(std::move(item));
        if (places_) {
            for (std::size_t k = 0; k < items.size(); ++k)
                place_value(items[k], join_index(frame.path, k), frame.item_spots[k]);
            place_container(out, frame.path, {}, end);
        }
        return out;
    }

    Json close_object(Frame& frame, std::size_t end) {
        Json out = Json::object();
        // The object's own vector holds pairs with a const key, which it copies
        // (not moves) when it grows: a copy would leave the places of the
        // values inside behind. So it is filled once, at its final size.
        auto& filled = static_cast<std::vector<Json::object_t::value_type>&>(out.get_ref<Json::object_t&>());
        filled.reserve(frame.members.size());
        // Filling the underlying vector bypasses the search for an equal key that the object's own
        // insertion makes. That holds because done has already merged repeated keys.
        for (auto& [name, member] : frame.members) filled.emplace_back(std::move(name), std::move(member));
        if (places_) {
            for (auto& [key, member] : out.get_ref<Json::object_t&>())
                place_value(member, join_key(frame.path, key), frame.spots[key]);
            place_container(out, frame.path, std::move(frame.repeats), end);
            // Must follow place_container, which writes a whole new entry with no keys in it.
            places_->containers[container_key(out)].keys = std::move(frame.key_ends);
        }
        return out;
    }

    std::pair<std::size_t, std::size_t> line_column(std::size_t index) const {
        if (!places_) return json_line_column(t_, index);
        // Lines before `index`: the line feeds at positions below it.
        auto before = std::lower_bound(newlines_.begin(), newlines_.end(), index);
        const std::size_t line = 1 + static_cast<std::size_t>(before - newlines_.begin());
        const std::size_t line_start = before == newlines_.begin() ? 0 : *(before - 1) + 1;
        return {line, index - line_start};
    }

    bool unique_top(const std::string& key) const {
        return std::any_of(options_.unique_top_members.begin(), options_.unique_top_members.end(),
                           [&](std::string_view name) { return name == key; });
    }

    void place_value(const Json& value, std::string path, Spot spot) {
        auto [line, column] = line_column(spot.start);
        auto [end_line, end_column] = line_column(spot.end);
        // The value's address is the key, so this may run only when the value is at its final
        // place.
        places_->values[&value] = JsonPlace{std::move(path), line, column, end_line, end_column};
    }

    void place_container(const Json& value, const std::string& path, std::vector<JsonContainerPlace::Repeat> repeats,
                         std::size_t end) {
        auto [line, column] = line_column(end);
        places_->containers[container_key(value)] = JsonContainerPlace{path, line, column, std::move(repeats), {}, {}};
    }

    std::string_view t_;
    const JsonTextOptions& options_;
    Registry* places_;
    std::vector<std::size_t> newlines_;
    std::vector<Frame> frames_;
    Json root_;
};

// Walks both values side by side and gives each child of the copy the place of its counterpart.
// The two must have the same shape: children are matched by position, and keys are not compared.
// The topmost value gets only its container place, not an entry in values.
void copy_places(Registry& r, const Json& original, const Json& copy) {
    if (const void* from = container_key(original)) {
        auto found = r.containers.find(from);
        // The insert may rehash the map, but references to its elements stay valid, so
        // found->second can still be read.
        if (found != r.containers.end()) r.containers[container_key(copy)] = found->second;
    }
    if (original.is_array()) {
        const auto& a = original.get_ref<const Json::array_t&>();
        const auto& b = copy.get_ref<const Json::array_t&>();
        for (std::size_t k = 0; k < a.size() && k < b.size(); ++k) {
            auto found = r.values.find(&a[k]);
            if (found != r.values.end()) r.values[&b[k]] = found->second;
            copy_places(r, a[k], b[k]);
        }
    } else if (original.is_object()) {
        const auto& a = original.get_ref<const Json::object_t&>();
        const auto& b = copy.get_ref<const Json::object_t&>();
        auto it = b.begin();
        for (const auto& [key, value] : a) {
            if (it == b.end()) break;
            auto found = r.values.find(&value);
            if (found != r.values.end()) r.values[&it->second] = found->second;
            copy_places(r, value, it->second);
            ++it;
        }
    }
}

}  // namespace

// Places are recorded only if a session is already open on this thread when the text is read.
Result<Json> read_json_text(std::string_view text, const JsonTextOptions& options) {
    return TextReader(text, options, active_registry()).read();
}

// Sessions nest: only the outermost one clears the registry, on opening and on closing, so an
// inner session neither loses nor drops the places of the outer one.
JsonDecodeSession::JsonDecodeSession() {
    Registry& r = registry();
    if (r.sessions++ == 0) r.clear();
}

// Pointers handed out by json_place and json_container_place point into the registry and must not
// be used after the outermost session ends.
JsonDecodeSession::~JsonDecodeSession() {
    Registry& r = registry();
    if (--r.sessions == 0) r.clear();
}

// Null without a session or for an address that was not recorded. The root of a text is among
// those, since only elements and members are placed; a root array or object is known through
// json_container_place.
const JsonPlace* json_place(const Json& value) {
    Registry* r = active_registry();
    if (!r) return nullptr;
    auto found = r->values.find(&value);
    return found == r->values.end() ? nullptr : &found->second;
}

const JsonContainerPlace* json_container_place(const Json& value) {
    Registry* r = active_registry();
    const void* key = container_key(value);
    if (!r || !key) return nullptr;
    auto found = r->containers.find(key);
    return found == r->containers.end() ? nullptr : &found->second;
}

void json_place_copy(const Json& original, const Json& copy) {
    if (Registry* r = active_registry()) copy_places(*r, original, copy);
}

// Turns a record written as an array into an object, pairing elements with member names by
// position. With members a, b and c, [1,2] becomes {"a":1,"b":2}, and the missing c is left for
// the caller to notice. The value must be an array, and the names must differ from one another,
// because nothing here checks for repeats.
Result<Json> json_record_from_array(Json array, std::string_view record, std::span<const std::string_view> members) {
    auto& items = array.get_ref<Json::array_t&>();
    if (items.size() > members.size()) {
        // A reader of the record stops after its last member and finds more.
        const JsonPlace* extra = json_place(items[members.size()]);
        std::optional<std::pair<std::size_t, std::size_t>> at;
        if (extra) at = std::pair(extra->line, extra->column + 1);
        return fail(Error::Kind::Parse, placed("", "trailing characters", at));
    }
    Registry* r = active_registry();
    // The places are copied out first, because moving the elements into the object gives them new
    // addresses. What lies inside them keeps its address and needs no such care.
    std::vector<std::optional<JsonPlace>> places;
    if (r) {
        for (const auto& item : items) {
            const JsonPlace* place = json_place(item);
            places.push_back(place ? std::optional(*place) : std::nullopt);
        }
    }
    Json object = Json::object();
    // Filled at its final size, so that no member is copied away from its place.
    auto& filled = static_cast<std::vector<Json::object_t::value_type>&>(object.get_ref<Json::object_t&>());
    filled.reserve(items.size());
    for (std::size_t k = 0; k < items.size(); ++k) filled.emplace_back(std::string(members[k]), std::move(items[k]));
    if (r) {
        std::size_t k = 0;
        for (auto& member : object.get_ref<Json::object_t&>()) {
            if (places[k]) r->values[&member.second] = std::move(*places[k]);
            ++k;
        }
        // The array's storage still exists although its elements were moved out, so its entry can
        // be found. It is copied before the object's entry is added, and the object takes over the
        // path and closing position.
        const JsonContainerPlace* from = json_container_place(array);
        JsonContainerPlace place = from ? *from : JsonContainerPlace{};
        // Keeps the record's name, all its member names and the number of elements given, so that
        // a later error can tell that the object came from an array.
        place.array_form =
            JsonContainerPlace::ArrayForm{std::string(record), {members.begin(), members.end()}, items.size()};
        r->containers[container_key(object)] = std::move(place);
    }
    return object;
}

std::string json_member_path(const Json& object, std::string_view name) {
    const JsonContainerPlace* place = json_container_place(object);
    return place ? join_key(place->path, name) : std::string(name);
}

// A recorded path wins over fallback_path, which is used only when the value has no place; the
// message then has no position either.
Error json_value_error(const Json& value, std::string_view fallback_path, std::string sentence) {
    const JsonPlace* place = json_place(value);
    if (!place) return Error(Error::Kind::InvalidInput, placed(fallback_path, sentence, std::nullopt));
    // A reader turns an array or object down on seeing its bracket; any other
    // value once it has read it.
    const bool opened = value.is_array() || value.is_object();
    auto at = opened ? std::pair(place->line, place->column) : std::pair(place->end_line, place->end_column);
    return Error(Error::Kind::InvalidInput, placed(place->path, sentence, at));
}

// Points at the end of the container, the first point where a reader can know that a member is
// missing.
Error json_record_error(const Json& object, std::string sentence) {
    const JsonContainerPlace* place = json_container_place(object);
    if (!place) return Error(Error::Kind::InvalidInput, std::move(sentence));
    return Error(Error::Kind::InvalidInput,
                 placed(place->path, sentence, std::pair(place->close_line, place->close_column)));
}

Error json_key_error(const Json& object, std::string_view key, std::string sentence) {
    const JsonContainerPlace* place = json_container_place(object);
    if (!place) return Error(Error::Kind::InvalidInput, std::move(sentence));
    // Searched from the back, so that a repeated key gives the position of its last occurrence,
    // the one whose value was kept.
    for (auto it = place->keys.rbegin(); it != place->keys.rend(); ++it) {
        if (it->key == key)
            return Error(Error::Kind::InvalidInput, placed(place->path, sentence, std::pair(it->line, it->column)));
    }
    // Reached when the key was not in the text, or when the object came from an array and has no
    // keys recorded; the end of the record stands in.
    return json_record_error(object, std::move(sentence));
}

}  // namespace quorvane::base
