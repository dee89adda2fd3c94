/*
 * Assembles the desktop shell's context from build-time constants, the decoded window icon, the
 * permission tables, the injected scripts and the assets handed in. The version and endpoint
 * helpers serve that assembly and the JSON description of the finished context. Assembly can run
 * on the calling thread or on a separate one with a stack of fixed size; both give the same result
 * or error. The context refers to the asset map by address, so the map must outlive it.
 */
#include "quorvane/desktop/context/app_context.hpp"

#include <pthread.h>

#include <charconv>
#include <cstring>

#include "quorvane/base/base64.hpp"
#include "quorvane/desktop/shell/bridge_script.hpp"
#include "icon.hpp"

namespace quorvane::desktop {
namespace {

constexpr std::string_view kVersion = "0.43.0";
constexpr std::string_view kUpdateEndpoint = "https://releases.quorvane.com/releases/{{target}}-{{arch}}/latest.json";
// The public half of the project's update-signing key (minisign format, Base64): a build setting.
constexpr std::string_view kUpdatePubkey = QV_UPDATE_PUBKEY;

// Accepts plain decimal digits only: "0" passes, while "", "01", "1x", "-1" and a value beyond 64
// bits fail.
Result<std::uint64_t> number(std::string_view text) {
    std::uint64_t value = 0;
    if (text.empty() || (text.size() > 1 && text[0] == '0')) return fail(Error::Kind::Other, "bad number");
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return fail(Error::Kind::Other, "bad number");
    return value;
}

}  // namespace

std::string SemanticVersion::text() const {
    std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre_release.empty()) out += "-" + pre_release;
    if (!build.empty()) out += "+" + build;
    return out;
}

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
    SemanticVersion version;
    std::string_view core = text;
    // The build part is cut off before the dash is sought, so "1.0.0+a-b" has build "a-b" and no
    // pre-release. "1.2.3-rc.1+b5" splits into core "1.2.3", pre-release "rc.1" and build "b5".
    if (auto plus = core.find('+'); plus != std::string_view::npos) {
        version.build = std::string(core.substr(plus + 1));
        core = core.substr(0, plus);
    }
    if (auto dash = core.find('-'); dash != std::string_view::npos) {
        version.pre_release = std::string(core.substr(dash + 1));
        core = core.substr(0, dash);
    }
    std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
    for (int i = 0; i < 3; ++i) {
        const auto dot = core.find('.');
        if ((i < 2) == (dot == std::string_view::npos))
            return fail(Error::Kind::Other, "'" + std::string(text) + "' is not a semantic version");
        auto part = number(core.substr(0, dot));
        if (!part) return fail(Error::Kind::Other, "'" + std::string(text) + "' is not a semantic version");
        *parts[i] = *part;
        core = dot == std::string_view::npos ? std::string_view() : core.substr(dot + 1);
    }
    return version;
}

std::string fill_endpoint(std::string_view templ, std::string_view target, std::string_view arch) {
    std::string out(templ);
    // Replaces every occurrence and resumes behind the inserted text, so a value that contains its
    // own placeholder cannot loop forever. With "linux" and "x86_64", "{{target}}-{{arch}}"
    // becomes "linux-x86_64".
    for (auto [from, to] :
         {std::pair{std::string_view("{{target}}"), target}, std::pair{std::string_view("{{arch}}"), arch}})
        for (auto at = out.find(from); at != std::string::npos; at = out.find(from, at + to.size()))
            out.replace(at, from.size(), to);
    return out;
}

// Settled when compiling: it names the architecture the program was built for, which can differ
// from the machine's own.
std::string_view build_arch() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#elif defined(__i386__)
    return "i686";
#else
    return "unknown";
#endif
}

Result<AppContext> build_app_context(const AssetMap& assets) {
    AppContext context;
    AppConfig& config = context.config;
    config.product_name = "Quorvane Studio";
    config.version = std::string(kVersion);
    config.identifier = "com.quorvane.studio";
    config.dev_url = "http://localhost:5173/";
    config.frontend_dist = "../web/dist";
    config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                           "icons/icon.ico"};
    config.external_bins = {"binaries/quorvane_server", "binaries/quorvane_radu", "binaries/quorvane_vizede",
                            "binaries/ffmpeg", "binaries/ffprobe"};
    config.updater.endpoints = {std::string(kUpdateEndpoint)};
    config.updater.pubkey = std::string(kUpdatePubkey);
    // Built from the typed fields just set, so the plugin's JSON and the typed configuration carry
    // the same values.
    nlohmann::json updater{{"endpoints", config.updater.endpoints}, {"pubkey", config.updater.pubkey}};
    config.plugins = Json(nlohmann::json{{"updater", updater}});

    context.assets = &assets;
    context.default_window_icon = QV_TRY(decode_window_icon());
    context.package.name = "Quorvane Studio";
    // The version constant must have three numeric parts; otherwise no context is built at all.
    context.package.version = QV_TRY(parse_semantic_version(kVersion));
    context.package.authors = "Quorvane";
    context.package.description = "Quorvane Studio desktop shell";
    context.package.package_name = "quorvane-desktop";
    context.grants = &grant_table();
    context.catalogue = &permission_catalogue();
    context.global_scripts = {bridge_script(), updater_script()};
    return context;
}

Result<AppContext> build_app_context_on_thread(const AssetMap& assets) {
    // Lives on this function's stack and is shared with the new thread by address. That holds
    // because the function does not return before the join.
    struct Job {
        const AssetMap* assets;
        std::optional<Result<AppContext>> result;
    } job{&assets, std::nullopt};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // 8u << 20 is 8388608 bytes, or 8 MiB. It has to be set before the thread is created.
    pthread_attr_setstacksize(&attr, 8u << 20);
    pthread_t thread;
    const int started = pthread_create(
        &thread, &attr,
        [](void* arg) -> void* {
            auto* j = static_cast<Job*>(arg);
            // An exception that left the thread's function would end the whole process, so it is
            // turned into an error result for the caller.
            try {
                j->result = build_app_context(*j->assets);
            } catch (const std::exception& e) {
                j->result = fail(Error::Kind::Other, std::string(e.what()));
            }
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    // Without a started thread there is nothing to join and `result` is still empty, so this
    // returns before both are touched.
    if (started != 0) return fail(Error::Kind::Other, "unable to create thread with 8MiB stack");
    // The join also orders the thread's write of `result` before the read below.
    pthread_join(thread, nullptr);
    return std::move(*job.result);
}

Json describe_context(const AppContext& context) {
    const auto& config = context.config;
    Json out;
    out["product_name"] = config.product_name;
    out["version"] = context.package.version.text();
    out["identifier"] = config.identifier;
    out["dev_url"] = config.dev_url;
    out["external_bins"] = config.external_bins;
    // `front` requires at least one endpoint; build_app_context sets exactly one.
    out["endpoint"] = config.updater.endpoints.front();
    out["endpoint_filled"] = fill_endpoint(config.updater.endpoints.front(), "linux", build_arch());
    out["pubkey"] = config.updater.pubkey;
    // The icon, assets, script hashes, permissions, grants and scripts are reported as sizes or
    // counts, not by content.
    out["icon_bytes"] = context.default_window_icon.size();
    out["assets"] = context.assets->entries().size();
    out["script_hashes"] = context.assets->script_hashes().size();
    out["permissions"] = context.catalogue->permission_count();
    out["grants"] = context.grants->allowed.size();
    out["global_scripts"] = context.global_scripts.size();
    out["package"] = Json{{"name", context.package.name},
                          {"version", context.package.version.text()},
                          {"authors", context.package.authors},
                          {"description", context.package.description},
                          {"package_name", context.package.package_name}};
    return out;
}

}  // namespace quorvane::desktop
