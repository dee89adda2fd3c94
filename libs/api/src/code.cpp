// One endpoint request in a fresh QuickJS runtime: limits, deadline, the
// prelude, the module, describe and run, and the answer read back.
#include "quorvane/api/code.hpp"
#include "quorvane/api/work_gate.hpp"

#include <quickjs.h>

#include "host.hpp"
#include "prelude.hpp"
#include "quorvane/api/definition.hpp"
#include "quorvane/api/engine.hpp"
#include "quorvane/base/json.hpp"
#include "quorvane/base/text.hpp"

namespace quorvane::api {

namespace {

// Both limits hold for one runtime, and each endpoint request gets a new one. The stack limit
// makes runaway recursion end as a script error instead of overrunning the native stack, which
// works only on threads whose own stack is larger than this.
constexpr std::size_t kMemoryLimit = 64 * 1024 * 1024;
constexpr std::size_t kStackLimit = 512 * 1024;

// What the interrupt check reads: the deadline, and a fault that must stop the code.
struct InterruptState {
    Deadline deadline;
    // Borrowed, and null when code is only compiled. EndpointCode holds the shared pointer that
    // keeps the host alive.
    EndpointHost* host = nullptr;
};

// QuickJS calls this from time to time while script runs, and a non-zero result stops the script
// with an error that it cannot catch. A host fault stops it even when time is left.
int interrupt_check(JSRuntime*, void* opaque) {
    auto* state = static_cast<InterruptState*>(opaque);
    if (state->host && state->host->fault) return 1;
    return std::chrono::steady_clock::now() >= state->deadline ? 1 : 0;
}

// The value stays the caller's to free. The length is passed along so that a NUL inside the text
// does not cut it short.
std::string to_text(JSContext* ctx, JSValueConst value) {
    size_t length = 0;
    const char* chars = JS_ToCStringLen(ctx, &length, value);
    if (!chars) {
        JSValue ignored = JS_GetException(ctx);  // converting itself failed (out of memory)
        JS_FreeValue(ctx, ignored);
        return "a value that could not be turned into text";
    }
    std::string out(chars, length);
    JS_FreeCString(ctx, chars);
    return out;
}

// The engine's text of the pending exception: message, and stack when it has one.
std::string caught_error_text(JSContext* ctx) {
    // JS_GetException takes the exception out of the context and hands it over, so it must be
    // freed here, and a second call would not find it again.
    JSValue exception = JS_GetException(ctx);
    std::string text = to_text(ctx, exception);
    if (JS_IsError(ctx, exception)) {
        JSValue stack = JS_GetPropertyStr(ctx, exception, "stack");
        // Reading `stack` can itself fail or find nothing; the message then stands alone.
        if (!JS_IsUndefined(stack) && !JS_IsException(stack)) {
            std::string trace = to_text(ctx, stack);
            if (!trace.empty()) text += "\n" + trace;
        }
        JS_FreeValue(ctx, stack);
    }
    JS_FreeValue(ctx, exception);
    return text;
}

JSValue host_function(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
    // Script can call `__host` with anything, so the arguments are checked before use. A wrong
    // call becomes a TypeError inside the script.
    if (argc < 2 || !JS_IsString(argv[0]) || !JS_IsString(argv[1]))
        return JS_ThrowTypeError(ctx, "__host takes two texts: an operation and its arguments as JSON");
    auto* host = static_cast<EndpointHost*>(JS_GetContextOpaque(ctx));
    const std::string op = to_text(ctx, argv[0]);
    const std::string args = to_text(ctx, argv[1]);
    const std::string answer = host_call(*host, op, args);
    return JS_NewStringLen(ctx, answer.data(), answer.size());
}

// Runs queued jobs until none is left; the text of the first failing one.
std::optional<std::string> run_pending_jobs(JSRuntime* rt) {
    // Promise callbacks run only when this loop drives them. A job may queue further jobs, so the
    // loop goes on until QuickJS reports 0, an empty queue. A negative result means a job threw,
    // and the exception is waiting in the context that job ran in.
    while (true) {
        JSContext* job_context = nullptr;
        const int ran = JS_ExecutePendingJob(rt, &job_context);
        if (ran == 0) return std::nullopt;
        if (ran < 0) return caught_error_text(job_context);
    }
}

// Evaluates `text` (NUL-terminated copy) and frees the result; the failure text.
std::optional<std::string> evaluate(JSContext* ctx, const std::string& text, const char* name, int flags) {
    JSValue result = JS_Eval(ctx, text.c_str(), text.size(), name, flags);
    if (JS_IsException(result)) return caught_error_text(ctx);
    JS_FreeValue(ctx, result);
    return std::nullopt;
}

// The text a strict global script gives; none when it gives no text.
Result<std::optional<std::string>> evaluate_to_text(JSContext* ctx, const std::string& text) {
    JSValue result = JS_Eval(ctx, text.c_str(), text.size(), "eval_script", JS_EVAL_TYPE_GLOBAL | JS_EVAL_FLAG_STRICT);
    if (JS_IsException(result)) return fail(Error::Kind::Other, caught_error_text(ctx));
    std::optional<std::string> out;
    if (JS_IsString(result)) out = to_text(ctx, result);
    JS_FreeValue(ctx, result);
    return out;
}

void set_global_text(JSContext* ctx, const char* name, const std::string& value) {
    JSValue global = JS_GetGlobalObject(ctx);
    // JS_SetPropertyStr takes over the new string, so only the global object is freed here.
    JS_SetPropertyStr(ctx, global, name, JS_NewStringLen(ctx, value.data(), value.size()));
    JS_FreeValue(ctx, global);
}

// Both bounds are included. 200.0 counts as whole, while 200.5 and the text "200" do not.
bool is_whole_in(const nlohmann::json& value, std::int64_t low, std::int64_t high) {
    if (value.is_number_integer()) {
        const auto n = value.get<std::int64_t>();
        return n >= low && n <= high;
    }
    if (value.is_number_unsigned()) return value.get<std::uint64_t>() <= static_cast<std::uint64_t>(high);
    if (value.is_number_float()) {
        const double d = value.get<double>();
        return d == static_cast<double>(static_cast<std::int64_t>(d)) && d >= static_cast<double>(low) &&
               d <= static_cast<double>(high);
    }
    return false;
}

// A string is used without quotes and other values as their JSON: 5 gives `5`, true gives `true`.
// Invalid UTF-8 is replaced, because dump would otherwise throw.
std::string member_text(const nlohmann::json& value) {
    return value.is_string() ? value.get<std::string>()
                             : value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Tells apart the three shapes an answer can have, and their order decides: `threw` is looked at
// first, then `refused`, and only then is the text read as a normal reply with a status.
EndpointOutcome read_answer(const std::string& route, const std::string& text) {
    auto read = base::parse_json(text, base::tagged_json_options());
    if (!read) return code_failure(route + ": its answer could not be read: " + read.error().message);
    const nlohmann::json answer = std::move(*read);
    if (!answer.is_object()) return code_failure(route + ": its answer could not be read: it is not an object");
    if (auto threw = answer.find("threw"); threw != answer.end())
        return code_failure(route + ": " + (threw->is_string() ? threw->get<std::string>() : std::string("it threw")));
    if (auto refused = answer.find("refused"); refused != answer.end()) {
        const nlohmann::json& r = *refused;
        auto get = [&](const char* key) -> nlohmann::json {
            return r.is_object() && r.contains(key) ? r.at(key) : nlohmann::json();
        };
        // Missing members read as null, so each type check below also covers absence and falls
        // back to a default.
        const nlohmann::json status = get("status"), code = get("code"), message = get("message"),
                             fields = get("fields");
        std::optional<std::map<std::string, std::string>> field_texts;
        if (fields.is_object()) {
            field_texts.emplace();
            for (const auto& [name, value] : fields.items()) (*field_texts)[name] = member_text(value);
        }
        // A refusal must carry an error status. With 302, "404" or no status at all it goes out as
        // 400, while its code, message and fields are kept.
        return refusal_response(is_whole_in(status, 400, 599) ? status.get<int>() : 400,
                                code.is_string() ? code.get<std::string>() : "refused",
                                message.is_string() ? message.get<std::string>() : "refused", std::move(field_texts));
    }
    const nlohmann::json status = answer.contains("status") ? answer.at("status") : nlohmann::json();
    // A 1xx status is no answer: sent as one, the client would wait on for the real answer.
    if (!is_whole_in(status, 200, 599))
        return code_failure(route + ": reply() was given a status that is not one: " + status.dump() +
                            " (a final answer is from 200 to 599)");
    EndpointAnswer out;
    // The range check above makes this cast lossless.
    out.status = static_cast<std::uint16_t>(status.get<int>());
    if (auto headers = answer.find("headers"); headers != answer.end() && headers->is_object()) {
        // Members come in byte order of their names, so of two names that
        // differ only in case the later one wins.
        for (const auto& [name, value] : headers->items()) {
            std::string lower = name;
            for (char& c : lower)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            // `{"X-A": 1, "x-a": 2}` leaves `x-a` with "2", since capitals sort before small
            // letters. Only ASCII letters are folded.
            out.headers[lower] = member_text(value);
        }
    }
    if (auto body = answer.find("body"); body != answer.end()) out.body = *body;
    return out;
}

}  // namespace

// ---- EndpointHost ----

void EndpointHost::append_log(std::string_view text) {
    std::lock_guard lock(log_mutex_);
    const std::size_t used = log_.size();
    // A full log drops further text silently. This return also keeps `7999 - used` below from
    // wrapping around.
    if (used >= 8000) return;
    if (used > 0) {
        log_ += '\n';
        // One place goes to the line break: with 7990 used, the new text is cut to 9.
        log_ += base::truncate_chars(text, 7999 - used);
    } else {
        log_ += base::truncate_chars(text, 8000);
    }
}

std::string EndpointHost::take_log() {
    std::lock_guard lock(log_mutex_);
    // Leaves the log empty, so a second call returns only what was added in between.
    return std::exchange(log_, std::string());
}

// ---- failures ----

ApiFailure code_failure(std::string why) {
    return ApiFailure{500, "code_error", "the endpoint's code failed; the request log says why", std::nullopt,
                      std::move(why)};
}

ApiFailure timeout_failure(const std::string& route) {
    return ApiFailure{504, "code_timeout", "the endpoint's code ran longer than 10 seconds and was stopped",
                      std::nullopt, route + ": stopped after 10 seconds"};
}

// A script stopped by the interrupt check fails like one that threw, so the clock decides which it
// was. At or past the deadline the failure is a timeout and `text` is dropped.
ApiFailure step_failure(Deadline deadline, const std::string& route, const std::string& text) {
    if (std::chrono::steady_clock::now() < deadline) return code_failure(route + ": " + text);
    return timeout_failure(route);
}

std::optional<ApiFailure> check_endpoint_access(const nlohmann::json& access, const Caller& caller,
                                                const std::string& route) {
    // An endpoint that exports no access, or null, is open to every caller.
    if (access.is_null()) return std::nullopt;
    auto rules = read_rule_list(nlohmann::ordered_json(access));
    // Rules that cannot be read end the request with a 500 instead of leaving the endpoint open.
    if (!rules) return code_failure(route + ": export const access: " + rules.error().message);
    // The access rules work on collections, so a temporary one carries the endpoint's rules and is
    // asked whether the caller may read it. The other three places stay unset because nothing else
    // is asked.
    Collection endpoint;
    endpoint.name = "this endpoint";
    endpoint.access = Access{*rules, std::nullopt, std::nullopt, std::nullopt};
    const RuleVerdict verdict = access_rules_for(endpoint, AccessOp::Read, caller);
    if (verdict.kind == RuleVerdict::Kind::Pass) return std::nullopt;
    if (verdict.kind == RuleVerdict::Kind::SignInFirst)
        return ApiFailure{401, "sign_in_first", "sign in to use this endpoint", std::nullopt, std::nullopt};
    // Whatever is neither a pass nor a request to sign in is refused.
    return ApiFailure{403, "not_allowed", "you may not use this endpoint", std::nullopt, std::nullopt};
}

// ---- EndpointCode ----

EndpointCode::~EndpointCode() {
    // QuickJS wants the context freed before its runtime. Either pointer can be null when
    // start_endpoint_code gave up early.
    if (context_) JS_FreeContext(context_);
    if (runtime_) {
        // The state was created with `new` and has no owner but the runtime's opaque pointer, so
        // it must be fetched before the runtime is freed.
        delete static_cast<InterruptState*>(JS_GetRuntimeOpaque(runtime_));
        JS_FreeRuntime(runtime_);
    }
}

// Builds the runtime step by step. An early return destroys `run`, whose destructor frees whatever
// exists by then. With a host the module is also evaluated and its exports are put in
// `globalThis.__route`; without one it is only compiled.
Result<std::unique_ptr<EndpointCode>> start_endpoint_code(std::shared_ptr<EndpointHost> host, std::string_view code,
                                                          Deadline deadline) {
    std::unique_ptr<EndpointCode> run(new EndpointCode());
    run->host_ = host;
    run->deadline_ = deadline;
    run->runtime_ = JS_NewRuntime();
    if (!run->runtime_) return fail(Error::Kind::Other, std::string("the code could not be started: out of memory"));
    auto* state = new InterruptState{deadline, host.get()};
    // Set right after the runtime is made, so the destructor finds the state on the later failure
    // paths too. The limits and the interrupt handler are in place before the context exists and
    // any script runs.
    JS_SetRuntimeOpaque(run->runtime_, state);
    JS_SetMemoryLimit(run->runtime_, kMemoryLimit);
    JS_SetMaxStackSize(run->runtime_, kStackLimit);
    JS_SetInterruptHandler(run->runtime_, &interrupt_check, state);
    run->context_ = JS_NewContext(run->runtime_);
    if (!run->context_) return fail(Error::Kind::Other, std::string("the code could not be started: out of memory"));
    JSContext* ctx = run->context_;
    // JS_Eval needs a NUL after the last character, which a string_view does not promise.
    const std::string source(code);

    if (!host) {
        // Compile only: declare the module, evaluate nothing. The compiled
        // module belongs to the context and goes with it.
        JSValue module =
            JS_Eval(ctx, source.c_str(), source.size(), "route.js", JS_EVAL_TYPE_MODULE | JS_EVAL_FLAG_COMPILE_ONLY);
        if (JS_IsException(module)) return fail(Error::Kind::Other, caught_error_text(ctx));
        return run;
    }

    // host_function reads this pointer, so it is set before any script can call `__host`.
    JS_SetContextOpaque(ctx, host.get());
    JSValue global = JS_GetGlobalObject(ctx);
    JS_SetPropertyStr(ctx, global, "__host", JS_NewCFunction(ctx, &host_function, "__host", 2));
    JS_FreeValue(ctx, global);
    // The prelude runs before the route module, whose top-level code may already use what the
    // prelude sets up.
    if (auto failed = evaluate(ctx, kEndpointPrelude, "eval_script", JS_EVAL_TYPE_GLOBAL | JS_EVAL_FLAG_STRICT))
        return fail(Error::Kind::Other, *failed);

    // Compiling apart from evaluating means a syntax error is reported before any of the route's
    // code has run.
    JSValue module =
        JS_Eval(ctx, source.c_str(), source.size(), "route.js", JS_EVAL_TYPE_MODULE | JS_EVAL_FLAG_COMPILE_ONLY);
    if (JS_IsException(module)) return fail(Error::Kind::Other, caught_error_text(ctx));
    JSValue evaluated = JS_EvalFunction(ctx, module);  // takes the module
    if (JS_IsException(evaluated)) return fail(Error::Kind::Other, caught_error_text(ctx));
    JS_FreeValue(ctx, evaluated);
    // Jobs queued by the module's top level are finished before its exports are read.
    if (auto failed = run_pending_jobs(run->runtime_)) return fail(Error::Kind::Other, *failed);
    // The namespace of "route.js" through a second module that imports it:
    // the engine finds the loaded module by its name.
    if (auto failed = evaluate(ctx, "import * as route from \"route.js\"; globalThis.__route = route;",
                               "route_namespace.js", JS_EVAL_TYPE_MODULE))
        return fail(Error::Kind::Other, *failed);
    if (auto failed = run_pending_jobs(run->runtime_)) return fail(Error::Kind::Other, *failed);
    return run;
}

// A null host selects the compile-only path. None means that the code compiles; an error thrown by
// its top level would show only in a real run.
std::optional<std::string> check_endpoint_code(std::string_view code) {
    auto started = start_endpoint_code(nullptr, code, std::chrono::steady_clock::now() + kEndpointTime);
    if (!started) return started.error().message;
    return std::nullopt;
}

// Asks the module what it exports, checks the method, then access, and only then runs the handler,
// so a caller without access still gets a 405 for a method that is not there. `__answer` is not
// cleared afterwards, so one object serves one request; run_endpoint makes a new one per call.
EndpointOutcome EndpointCode::run_request(const EndpointRequest& req) {
    JSContext* ctx = context_;
    const std::string& route = req.route;
    auto described = evaluate_to_text(ctx, "__describe()");
    if (!described) return step_failure(req.deadline, route, described.error().message);
    // A description that is missing or unreadable becomes null and ends below as an endpoint that
    // exports no method.
    nlohmann::json description = base::parse_json(described->value_or("null")).value_or(nlohmann::json());

    std::vector<std::string> methods;
    if (description.is_object() && description.contains("methods") && description["methods"].is_array())
        for (const auto& m : description["methods"])
            if (m.is_string()) methods.push_back(m.get<std::string>());
    static constexpr const char* kFive[] = {"GET", "PUT", "POST", "PATCH", "DELETE"};
    bool known = false;
    for (const char* m : kFive) known = known || req.method == m;
    const bool exported = std::find(methods.begin(), methods.end(), req.method) != methods.end();
    // A method must be one of the five and also exported, so HEAD gets a 405 even if the module
    // exports a function of that name.
    if (!known || !exported) {
        // Exporting nothing is the endpoint's mistake, not the caller's, hence a code failure and
        // not a 405.
        if (methods.empty())
            return code_failure(route +
                                " exports no method: it needs export function GET (or POST, PUT, PATCH, DELETE)");
        std::string list;
        // With GET and POST exported, a DELETE reads "/x answers GET and POST, not DELETE".
        for (const auto& m : methods) list += (list.empty() ? "" : " and ") + m;
        const std::string path = req.request.contains("path") && req.request["path"].is_string()
                                     ? req.request["path"].get<std::string>()
                                     : "";
        return ApiFailure{405, "method_not_allowed", path + " answers " + list + ", not " + req.method, std::nullopt,
                          std::nullopt};
    }
    const nlohmann::json access =
        description.is_object() && description.contains("access") ? description["access"] : nlohmann::json();
    if (auto refused = check_endpoint_access(access, req.caller, route)) return *refused;

    // Method and request go in as global strings, not pasted into the script text, so quotes in
    // them need no escaping and their content is not run as code.
    set_global_text(ctx, "__method", req.method);
    set_global_text(ctx, "__request", req.request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    // `then` only registers the callback. `__answer` is set while the pending jobs run, so it can
    // be read only after that.
    if (auto failed = evaluate(ctx, "__run(__method, __request).then(function (t) { globalThis.__answer = t; });",
                               "eval_script", JS_EVAL_TYPE_GLOBAL | JS_EVAL_FLAG_STRICT))
        return step_failure(req.deadline, route, *failed);
    if (auto failed = run_pending_jobs(runtime_)) return step_failure(req.deadline, route, *failed);
    auto answer = evaluate_to_text(ctx, "typeof globalThis.__answer === \"string\" ? globalThis.__answer : undefined");
    if (!answer) return step_failure(req.deadline, route, answer.error().message);
    // The queue is empty and no answer was stored, so nothing is left that could still settle the
    // promise.
    if (!*answer)
        return step_failure(req.deadline, route,
                            "its answer never came: the code waits for something that nothing settles");
    return read_answer(route, **answer);
}

EndpointRun run_endpoint(std::shared_ptr<ApiEngine> engine, const std::string& route, std::string_view code,
                         const std::string& method, nlohmann::json request, const Caller& caller) {
    // Each runtime may take 64 MiB: only a few run at once, the others wait
    // their turn (the wait is not part of the script's time).
    const auto turn = endpoint_gate().enter(kEndpointTime);
    // Without a turn no code runs, so the log is empty. A turn that was granted is held until this
    // function returns, after the runtime's memory has been given back.
    if (!turn) return EndpointRun{busy_failure(), {}};
    // Taken after the wait at the gate. The host, the interrupt check and the request share this
    // one deadline.
    const Deadline deadline = std::chrono::steady_clock::now() + kEndpointTime;
    auto host = std::make_shared<EndpointHost>();
    host->deadline = deadline;
    host->engine = std::move(engine);
    EndpointRun run;
    {
        auto started = start_endpoint_code(host, code, deadline);
        if (!started) {
            run.outcome = step_failure(deadline, route, started.error().message);
        } else {
            run.outcome = (*started)->run_request(EndpointRequest{deadline, route, method, std::move(request), caller});
        }
    }  // runtime and context freed here, whatever the outcome
    // A host fault makes the interrupt check stop the script, which then looks like a failure of
    // the endpoint's own code. The fault therefore replaces whatever outcome was recorded.
    if (host->fault) run.outcome = internal_failure(*host->fault);
    // Read last and on failures too, so lines written before a stop are kept.
    run.log = host->take_log();
    return run;
}

}  // namespace quorvane::api
