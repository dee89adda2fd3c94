#include "quorvane/desktop/commands/native_call.hpp"

#include <algorithm>
#include <set>

#include "quorvane/base/json.hpp"
#include "quorvane/base/json_events.hpp"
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

// Builds the call's value from the scanner's events, naming every member
// that an object repeats (the value kept is the last one). Containers inside
// arrays get "*" for the index: record arguments never sit there.
class PayloadBuilder final : public base::JsonEventSink {
public:
    explicit PayloadBuilder(std::vector<std::string>& repeated) : repeated_(repeated) {}

    Status on_event(base::JsonEvent& e) override {
        using K = base::JsonEvent::Kind;
        switch (e.kind) {
            case K::BeginObject:
            case K::BeginArray: {
                const bool object = e.kind == K::BeginObject;
                frames_.push_back(Frame{child_path(), object, object ? Json::object() : Json::array(), {}, {}});
                return {};
            }
            case K::Key: {
                Frame& frame = frames_.back();
                if (!frame.keys.insert(e.text).second) repeated_.push_back(frame.path + "/" + pointer_segment(e.text));
                frame.last_key = std::move(e.text);
                return {};
            }
            case K::EndObject:
            case K::EndArray: {
                Json done = std::move(frames_.back().value);
                frames_.pop_back();
                put(std::move(done));
                return {};
            }
            case K::String: put(Json(std::move(e.text))); return {};
            case K::Null: put(Json(nullptr)); return {};
            case K::Boolean: put(Json(e.boolean)); return {};
            case K::Integer: put(Json(static_cast<Json::number_integer_t>(e.integer))); return {};
            case K::Unsigned: put(Json(static_cast<Json::number_unsigned_t>(e.unsigned_integer))); return {};
            case K::Float: put(Json(static_cast<Json::number_float_t>(e.floating))); return {};
        }
        return {};
    }

    Json take() { return std::move(root_); }

private:
    struct Frame {
        std::string path;
        bool object = true;
        Json value;
        std::set<std::string> keys;
        std::string last_key;
    };

    std::string child_path() const {
        if (frames_.empty()) return "";
        const Frame& parent = frames_.back();
        return parent.path + "/" + (parent.object ? pointer_segment(parent.last_key) : "*");
    }

    void put(Json value) {
        if (frames_.empty()) {
            root_ = std::move(value);
            return;
        }
        Frame& top = frames_.back();
        if (top.object)
            top.value[top.last_key] = std::move(value);  // a repeated member keeps its last value
        else
            top.value.push_back(std::move(value));
    }

    std::vector<std::string>& repeated_;
    std::vector<Frame> frames_;
    Json root_;
};

}  // namespace

bool CallPayload::repeated(std::string_view pointer) const {
    return std::find(repeated_members.begin(), repeated_members.end(), pointer) != repeated_members.end();
}

Result<CallPayload> parse_call_payload(std::string_view text) {
    CallPayload payload;
    PayloadBuilder builder(payload.repeated_members);
    base::JsonScanOptions options;
    options.max_depth = base::kJsonDepthLimit;
    options.skip_bom = true;
    base::JsonScanFault fault;
    if (auto scanned = base::scan_json(text, options, builder, &fault); !scanned) {
        if (fault.too_deep)
            return fail(Error::Kind::Parse, "recursion limit exceeded: more than " +
                                                std::to_string(base::kJsonDepthLimit) + " nested arrays or objects");
        return std::unexpected(std::move(scanned).error());
    }
    payload.value = builder.take();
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
