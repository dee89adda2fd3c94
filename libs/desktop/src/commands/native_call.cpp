#include "quorvane/desktop/commands/native_call.hpp"

#include <algorithm>
#include <set>

#include "quorvane/base/json.hpp"
#include "quorvane/base/text.hpp"

namespace quorvane::desktop {
namespace {

// JSON pointer escaping of one member name ("~" -> "~0", "/" -> "~1").
std::string pointer_segment(std::string_view name) {
    std::string out;
    for (char c : name) {
        if (c == '~')
            out += "~0";
        else if (c == '/')
            out += "~1";
        else
            out += c;
    }
    return out;
}

struct TooDeep {};

// Follows the parse to name every member that an object repeats. Containers
// inside arrays get "*" for the index: record arguments never sit there.
class RepeatWatch {
public:
    explicit RepeatWatch(std::vector<std::string>& repeated) : repeated_(repeated) {}

    bool operator()(int /*depth*/, Json::parse_event_t event, Json& parsed) {
        switch (event) {
            case Json::parse_event_t::object_start:
            case Json::parse_event_t::array_start:
                if (frames_.size() >= base::kJsonDepthLimit) throw TooDeep{};
                frames_.push_back(Frame{child_path(), event == Json::parse_event_t::object_start, {}, {}});
                break;
            case Json::parse_event_t::key: {
                Frame& frame = frames_.back();
                const auto& name = parsed.get_ref<const std::string&>();
                frame.last_key = name;
                if (!frame.keys.insert(name).second) repeated_.push_back(frame.path + "/" + pointer_segment(name));
                break;
            }
            case Json::parse_event_t::object_end:
            case Json::parse_event_t::array_end: frames_.pop_back(); break;
            case Json::parse_event_t::value: break;
        }
        return true;
    }

private:
    struct Frame {
        std::string path;
        bool object = true;
        std::set<std::string> keys;
        std::string last_key;
    };

    std::string child_path() const {
        if (frames_.empty()) return "";
        const Frame& parent = frames_.back();
        return parent.path + "/" + (parent.object ? pointer_segment(parent.last_key) : "*");
    }

    std::vector<std::string>& repeated_;
    std::vector<Frame> frames_;
};

}  // namespace

bool CallPayload::repeated(std::string_view pointer) const {
    return std::find(repeated_members.begin(), repeated_members.end(), pointer) != repeated_members.end();
}

Result<CallPayload> parse_call_payload(std::string_view text) {
    CallPayload payload;
    RepeatWatch watch(payload.repeated_members);
    try {
        payload.value = Json::parse(text.begin(), text.end(), std::ref(watch));
    } catch (const TooDeep&) {
        return fail(Error::Kind::Parse, "recursion limit exceeded: more than " + std::to_string(base::kJsonDepthLimit) +
                                            " nested arrays or objects");
    } catch (const Json::exception& e) {
        return fail(Error::Kind::Parse, std::string(base::without_json_exception_tag(e.what())));
    }
    return payload;
}

void CallHeaders::set(std::string_view name, std::string value) { values_[base::ascii_lower(name)] = std::move(value); }

std::optional<std::string_view> CallHeaders::get(std::string_view name) const {
    auto it = values_.find(base::ascii_lower(name));
    if (it == values_.end()) return std::nullopt;
    return std::string_view(it->second);
}

NativeAnswer NativeAnswer::of_json(std::string text) {
    NativeAnswer answer;
    answer.kind = Kind::Json;
    answer.json_text = std::move(text);
    return answer;
}

NativeAnswer NativeAnswer::of_bytes(Bytes bytes) {
    NativeAnswer answer;
    answer.kind = Kind::Bytes;
    answer.bytes = std::move(bytes);
    return answer;
}

NativeAnswer NativeAnswer::of_failure(std::string message) {
    NativeAnswer answer;
    answer.kind = Kind::Failure;
    answer.failure = std::move(message);
    return answer;
}

std::string NativeAnswer::failure_json() const {
    return Json(failure).dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool AnswerSlot::answer(NativeAnswer answer) {
    Deliver deliver;
    {
        std::lock_guard lock(mutex_);
        if (done_) return false;
        done_ = true;
        deliver = std::move(deliver_);
    }
    if (deliver) deliver(std::move(answer));
    return true;
}

bool AnswerSlot::answered() const {
    std::lock_guard lock(mutex_);
    return done_;
}

}  // namespace quorvane::desktop
