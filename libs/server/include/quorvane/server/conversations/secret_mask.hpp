#pragma once
// The studio's own secrets kept out of what a conversation stores: a tool's
// output or an agent's error that quotes the local token or a stored
// provider key (an agent that printed its environment, or read the door
// file) is saved with "[key]" in its place, so the conversation file, its
// search and its exports never carry them.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvane::server {

// The local token and every stored provider key (trimmed); a key store that
// cannot be read leaves its keys out (the save goes on, and says so in the log).
std::vector<std::string> studio_secrets();

// Every text in `value` (members' values, array elements; not member names)
// with each of `secrets` put as "[key]", as the server's errors put them.
void mask_secrets(nlohmann::json& value, const std::vector<std::string>& secrets);

// A turn's stream on its way to the page, masked as a save masks it: the
// bytes are handed on by whole lines (an event's `data:` line is one JSON
// value, each of its texts masked as above; another line has each secret
// put as "[key]"), so a secret that two reads of the pipe cut in two is
// still whole when it is masked. A line without its end that grows past a
// bound is handed on but for a tail as long as the longest secret.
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
    std::string text(std::string text) const;
    std::string whole_secrets(std::string text) const;
    std::vector<std::string> secrets_;
    std::vector<std::string> quoted_;  // each secret as a JSON string writes it
    std::size_t longest_ = 0;
    std::string pending_;
};

}  // namespace quorvane::server
