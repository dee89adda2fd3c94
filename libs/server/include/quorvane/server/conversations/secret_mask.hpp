#pragma once
// The studio's own secrets kept out of what a conversation stores: a tool's
// output or an agent's error that quotes the local token or a stored
// provider key (an agent that printed its environment, or read the door
// file) is saved with "[key]" in its place, so the conversation file, its
// search and its exports never carry them.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvane::server {

// The local token and every secret the studio keeps (trimmed): the stored
// provider keys, the task daemon's door token, the account's token from
// the sign-in, each custom model's key and
// the password of its address, and an MCP server's credentials (its
// address's password; the values of its headers, variables and address
// query named as secrets, agent_tools::is_secret_key, that read as one). A file that cannot be read leaves its
// secrets out (the save goes on; the provider and custom model files say so
// in the log once for each state of the file). The files are read again
// only when one of them changed.
std::vector<std::string> studio_secrets();

// `text` with each of studio_secrets() put as "[key]" (base::without_secret).
std::string without_studio_secrets(std::string text);

// The same for the log's own writers: reading the secrets logs nothing (a
// file that cannot be read is said by the next reader that may log), and a
// line logged while the secrets are read is handed back as it is (none are
// read for it).
std::vector<std::string> studio_secrets_unlogged();
std::string without_studio_secrets_unlogged(std::string text);

// Every text in `value` (members' values, array elements; not member names)
// with each of `secrets` put as "[key]", as the server's errors put them.
void mask_secrets(nlohmann::json& value, const std::vector<std::string>& secrets);

// What a reader of the stores shows of a kept text: a row written before
// the studio knew a secret it quotes (a file from before the stores masked,
// a key pasted into a turn and connected later) keeps its stored form but is
// shown with "[key]", as a save now keeps it. The secrets are read once, at
// the making, for a whole read; a text that holds no head of one (of
// base::kShortestMaskedSecret characters) is handed back as it is.
class ShownSecrets {
public:
    ShownSecrets();  // studio_secrets()
    explicit ShownSecrets(std::vector<std::string> secrets);
    // Whether `text` (plain or JSON text) may quote one of the secrets.
    bool may_quote(std::string_view text) const;
    std::string text(std::string text) const;
    std::optional<std::string> text(std::optional<std::string> text) const;
    // Every text in `value` masked as mask_secrets does.
    void json(nlohmann::json& value) const;

private:
    std::vector<std::string> secrets_;
};

// A turn's stream on its way to the page, masked as a save masks it: the
// bytes are handed on by whole lines (an event's `data:` line is one JSON
// value, each of its texts masked as above; another line has each secret
// put as "[key]"), so a secret that two reads of the pipe cut in two is
// still whole when it is masked. A line without its end that grows past a
// bound is handed on but for a tail as long as the longest secret.
//
// A model streams its text in deltas of a few characters, so a key it
// writes comes cut across many events: the text of one stream's deltas is
// masked as one text. A delta hands on what its stream's text holds so far
// but for a tail that begins a secret (at most one shorter than the longest
// one), which goes on with the next delta; an event of another kind (or the
// stream's end) first sends that tail as a delta of its own. A delta left
// with nothing to show is not sent at all. What the page shows of a stream
// is thus never taken back, and every event stays one whole frame.
//
//   StreamSecretMask mask(studio_secrets());
//   send(mask.feed(chunk)); ... send(mask.finish());
class StreamSecretMask {
public:
    explicit StreamSecretMask(std::vector<std::string> secrets);
    // What can go on of what came so far (possibly nothing).
    std::string feed(std::string_view bytes);
    // The rest, at the stream's end.
    std::string finish();
    // One whole line (with or without its end), masked.
    std::string line(std::string line) const;

private:
    // The tail of a stream's text held back, and the delta event it goes on in.
    struct HeldDelta {
        nlohmann::ordered_json event;
        std::string text;
    };
    std::string text(std::string text) const;
    std::string whole_secrets(std::string text) const;
    // One whole line of the stream, in the order of its frames.
    std::string next_line(std::string line);
    // What a delta event's line sends (possibly nothing); `event` is the line's value.
    std::string delta(nlohmann::ordered_json event, std::string line);
    // The held tail as a delta frame of its own; nothing when none is held.
    std::string release();
    // The length of the longest head of a secret (not all of it) that ends `text`.
    std::size_t secret_head_at_end(std::string_view text) const;
    std::vector<std::string> secrets_;
    std::vector<std::string> quoted_;  // each secret as a JSON string writes it
    std::size_t longest_ = 0;
    std::string pending_;
    std::optional<HeldDelta> held_;
    bool event_start_ = true;  // the next line begins an event
    bool skip_blank_ = false;  // the blank line that ends a delta not sent
};

}  // namespace quorvane::server
