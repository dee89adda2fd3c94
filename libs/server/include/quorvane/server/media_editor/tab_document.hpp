#pragma once
// The picture editor's tab document as it travels between the page and the
// store: a tab, its layers and undo history, the short form of a tab that did
// not change (SameTab), the body of a session save and the session a load
// gives back.
//
// Readers take a JSON object (or an array of the members in declaration
// order); keys a record does not declare are dropped, except in a SameTab,
// which refuses them. Writers give every key in declaration order, an absent
// optional value as null. The JSON parts the page alone understands (source,
// view, selection, adjustment, smart, effects, a step's data) are kept as
// they came.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/base/error.hpp"

namespace quorvane::server {

using MediaJson = nlohmann::ordered_json;

struct Step {
    std::string label;
    std::string kind;  // "pixels" or "doc" in a saved document
    MediaJson data;    // null is a value here

    static Result<Step> from_json(const MediaJson& value);
};

struct History {
    std::int64_t dropped = 0;
    std::vector<Step> done;
    std::vector<Step> undone;

    static Result<History> from_json(const MediaJson& value);
};

struct Layer {
    std::string id;
    std::string name;
    std::string kind;  // "group", "pixels" or "adjustment" in a saved document
    std::optional<std::string> parent;
    bool lock_pixels = false;
    bool lock_position = false;
    std::optional<std::string> label;
    double x = 0;
    double y = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    bool visible = true;
    double opacity = 1;
    std::string blend;
    bool background = false;
    bool clipped = false;
    std::optional<std::string> pixels;  // asset hash
    std::optional<std::string> mask;    // asset hash
    bool mask_enabled = true;
    std::optional<MediaJson> adjustment;
    std::optional<MediaJson> smart;
    std::optional<MediaJson> effects;

    static Result<Layer> from_json(const MediaJson& value);
};

struct Tab {
    std::string id;
    std::optional<std::string> title;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::string active_layer_id;
    std::optional<MediaJson> source;
    MediaJson view;  // null is a value here
    std::optional<MediaJson> selection;
    std::vector<Layer> layers;
    History history;
    bool kept = false;
    std::optional<std::string> thumb;  // asset hash
    // The stored copy's revision, answered with it (never stored: a hash of
    // what is). A write's `base` names the revision its copy was read or
    // written at, so a tab another window wrote since is refused as stale
    // rather than written over.
    std::optional<std::string> revision;
    std::optional<std::string> base;

    static Result<Tab> from_json(const MediaJson& value);
};

// The revision of a tab as loaded from the store: a hash of its document,
// so a read and the write that stored it agree.
std::string tab_revision(const Tab& tab);

// A tab the page did not change since the last save: its id alone.
struct SameTab {
    std::string id;
    bool unchanged = true;

    static Result<SameTab> from_json(const MediaJson& value);
};

// One entry of a session save, told apart by shape: exactly `id` and
// `unchanged` is a SameTab, anything else must be a whole Tab.
using TabWrite = std::variant<SameTab, Tab>;
Result<TabWrite> read_tab_write(const MediaJson& value);
const std::string& tab_write_id(const TabWrite& entry);

// The body of PUT /api/media/projects/{id}/session. The text is read once by
// the strict reader: a key repeated anywhere refuses the body.
struct SessionWrite {
    std::optional<std::string> front;
    std::vector<TabWrite> tabs;
    // The tabs this editor closed since its last write. When given, an open
    // tab that is neither among `tabs` nor here is another window's and stays
    // open; when absent, the tab rows mirror `tabs` alone.
    std::optional<std::vector<std::string>> closed;

    static Result<SessionWrite> read(std::string_view text);
    static Result<SessionWrite> from_json(const MediaJson& value);
};

// The open session a load gives back.
struct MediaSession {
    std::optional<std::string> front;
    std::vector<Tab> tabs;
};

MediaJson to_json(const Step& step);
MediaJson to_json(const History& history);
MediaJson to_json(const Layer& layer);
MediaJson to_json(const Tab& tab);
MediaJson to_json(const MediaSession& session);

// Reads a request body with the one body reader: a key repeated anywhere is
// the wrong shape (InvalidInput "tabs[0]: duplicate field `x` at ..."), text
// that is not JSON is Parse. Its values keep their places for the readers'
// failures while the caller's decode session is open.
Result<MediaJson> read_strict_body(std::string_view text);

// Adds every string held by a member named `asset`, at any depth, to `out`.
// An `asset` member of another type is neither taken nor walked into.
void json_asset_refs(const MediaJson& value, std::set<std::string>& out);
void json_asset_refs(const nlohmann::json& value, std::set<std::string>& out);

// Every asset a tab refers to: its thumb; each layer's pixels and mask; the
// `asset` strings in its selection, each layer's adjustment and smart, and
// every step's data; and in "doc" steps the pixels and mask of each element
// of data.before.layers and data.after.layers. Never source, view or effects.
std::set<std::string> tab_asset_hashes(const Tab& tab);

// The rules of a saved document that need no database: unique non-empty
// entry ids, SameTab marked unchanged, a picture of at least 1x1 with
// layers, known layer kinds, a layer stack whose groups hold their members
// directly beneath them, known undo step kinds, and a front among the
// entries. Gives the first broken rule's sentence.
std::optional<std::string> check_session(const SessionWrite& session);
// The stack rule alone (the sentence without the tab's wrapping).
std::optional<std::string> check_layer_stack(const std::vector<Layer>& layers);

}  // namespace quorvane::server
