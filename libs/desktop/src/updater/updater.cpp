/*
 * Finds, verifies and installs a newer AppImage, then restarts into it. plug_updater_commands
 * supplies two command bodies that share one read-only setup: the check leaves its offer in
 * PendingUpdate, and the install takes it from there and hands it back on failure. Both fetch
 * through the same redirect loop, which tests every address. An install holds the package in
 * memory until its signature and signed version are verified, and only then writes it beside the
 * image and renames it into place. The previous version keeps a second name until the new one has
 * started, so it can be put back.
 */
#include "quorvane/desktop/updater/updater.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/base/base64.hpp"
#include "quorvane/base/json.hpp"
#include "quorvane/base/loopback.hpp"
#include "quorvane/desktop/commands/command_bodies.hpp"
#include "quorvane/desktop/commands/command_host.hpp"
#include "quorvane/desktop/context/app_context.hpp"
#include "quorvane/net/client.hpp"

extern char** environ;

namespace quorvane::desktop::updater {
namespace {

constexpr std::uint64_t kMebibyte = 1 << 20;
// The package is held in memory until its signature is checked.
constexpr std::uint64_t kMostPackage = std::uint64_t{1} << 30;
constexpr int kMostRedirects = 10;

void say(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

std::optional<std::vector<std::uint8_t>> decode(std::string_view text) {
    auto bytes = base::base64_decode_strict(text);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

// Accepts both line endings: a trailing carriage return is dropped, which matters because the
// trusted comment is later verified byte for byte.
std::vector<std::string> lines_of(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::string> out;
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(std::move(line));
    }
    return out;
}

// A version's parts; a leading "v" allowed.
std::optional<SemanticVersion> version_of(std::string_view text) {
    // Just one letter is dropped, so "v1.2.3" and "1.2.3" parse alike.
    if (!text.empty() && (text[0] == 'v' || text[0] == 'V')) text.remove_prefix(1);
    auto version = parse_semantic_version(text);
    if (!version) return std::nullopt;
    return *version;
}

// Semantic-version precedence of pre-release texts (empty = a release, highest).
int compare_pre(const std::string& a, const std::string& b) {
    if (a == b) return 0;
    if (a.empty()) return 1;
    if (b.empty()) return -1;
    std::istringstream sa(a), sb(b);
    std::string x, y;
    while (true) {
        const bool more_a = static_cast<bool>(std::getline(sa, x, '.'));
        const bool more_b = static_cast<bool>(std::getline(sb, y, '.'));
        // With all earlier parts equal, the text that still has parts ranks higher: "rc" comes
        // before "rc.1".
        if (!more_a || !more_b) return more_a ? 1 : (more_b ? -1 : 0);
        const bool num_a = !x.empty() && x.find_first_not_of("0123456789") == std::string::npos;
        const bool num_b = !y.empty() && y.find_first_not_of("0123456789") == std::string::npos;
        if (num_a && num_b) {
            // Comparing lengths before digits orders numbers of any size without overflow: "9"
            // comes before "10". It relies on numbers without leading zeros, as semantic
            // versioning requires.
            if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
            if (x != y) return x < y ? -1 : 1;
        } else if (num_a != num_b) {
            // A numeric part ranks below a textual one, so "1" comes before "alpha".
            return num_a ? -1 : 1;
        } else if (x != y) {
            return x < y ? -1 : 1;
        }
    }
}

std::string scheme_of(std::string_view url) {
    // Gives an empty text when there is no "://", and lower case otherwise, so callers can compare
    // with "https" directly.
    const auto end = url.find("://");
    if (end == std::string_view::npos) return "";
    std::string scheme(url.substr(0, end));
    for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return scheme;
}

// Cuts at the first '/', '?' or '#' and then drops everything up to the last '@', so
// user:pw@host:8080/x after the scheme gives host:8080. The port stays.
std::string_view authority_of(std::string_view url) {
    const auto start = url.find("://");
    if (start == std::string_view::npos) return {};
    auto rest = url.substr(start + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
    return rest;
}

// A Location header against the address that sent it.
std::string resolve(const std::string& base, const std::string& location) {
    if (location.find("://") != std::string::npos) return location;
    // The base has already passed is_allowed_update_url, which needs a "://", so this find
    // succeeds.
    const auto authority_start = base.find("://") + 3;
    const auto path_start = base.find_first_of("/?#", authority_start);
    const std::string origin = base.substr(0, path_start);
    if (location.starts_with("//")) return scheme_of(base) + ":" + location;
    if (location.starts_with("/")) return origin + location;
    std::string path = path_start == std::string::npos ? "/" : base.substr(path_start);
    path = path.substr(0, path.find_first_of("?#"));
    // A relative location replaces what follows the last slash of the path: "/a/b?x" with "c"
    // gives "/a/c".
    return origin + path.substr(0, path.rfind('/') + 1) + location;
}

struct Fetched {
    int status = 0;
    net::Headers headers;
};

// GET `url`, following at most ten redirects by hand so that every hop is
// checked; the final answer's body goes to `on_chunk`. A server that stops
// sending, or drips, with the connection open fails it at the stall limit.
Result<Fetched> fetch(std::string url, std::chrono::seconds stall_limit,
                      const std::function<bool(std::string_view)>& on_chunk,
                      const std::function<void(const net::Headers&)>& on_head) {
    net::ClientOptions options;
    options.follow_redirects = false;
    options.timeouts.stall = stall_limit;
    options.timeouts.stall_rate = 1024;
    net::HttpClient client(options);
    // The bound is inclusive: the first request plus ten redirects makes eleven requests at most.
    for (int hop = 0; hop <= kMostRedirects; ++hop) {
        // Testing at the top of the loop covers the configured address and each redirect target
        // alike, before a request goes out.
        if (!is_allowed_update_url(url))
            return fail(Error::Kind::Other, "refusing " + url + ": updates come only over https");
        Fetched fetched;
        auto request = net::ClientRequest::get(url);
        request.binary = true;
        // on_head hears of successful answers only, so a redirect's Content-Length is never taken
        // for the package's size.
        const auto head = [&](int status, const net::Headers& headers) {
            fetched.status = status;
            fetched.headers = headers;
            if (status >= 200 && status < 300 && on_head) on_head(headers);
        };
        const auto chunk = [&](std::string_view piece) {
            // The body of a redirect or an error is dropped, but the transfer goes on. This relies
            // on head having set the status first: at its initial 0 a piece would be dropped as
            // well.
            if (fetched.status < 200 || fetched.status >= 300) return true;
            return on_chunk(piece);
        };
        auto sent = client.stream(request, chunk, head);
        if (!sent) return std::unexpected(sent.error());
        fetched.status = sent->status;
        fetched.headers = sent->headers;
        if (fetched.status >= 300 && fetched.status < 400) {
            auto location = fetched.headers.get("Location");
            if (!location)
                return fail(Error::Kind::Other,
                            url + " answered " + std::to_string(fetched.status) + " without a Location");
            url = resolve(url, std::string(*location));
            continue;
        }
        if (fetched.status < 200 || fetched.status >= 300)
            return fail(Error::Kind::Other, url + " answered status " + std::to_string(fetched.status));
        return fetched;
    }
    return fail(Error::Kind::Other, "too many redirects (more than " + std::to_string(kMostRedirects) + ")");
}

// Has three results: an error when the description cannot be used, an empty optional when the
// release is not newer than the running version, and otherwise the offer.
Result<std::optional<OfferedUpdate>> check(const UpdaterSetup& setup) {
    if (setup.endpoint.empty()) return fail(Error::Kind::Other, "no update endpoint is configured");
    const std::string arch(build_arch());
    const std::string url = fill_endpoint(setup.endpoint, "linux", arch);
    std::string body;
    auto fetched = fetch(url, *setup.stall_limit,
                         [&](std::string_view piece) {
                             body.append(piece);
                             // Exactly 16 MiB still passes; the piece that goes beyond it asks for
                             // a stop.
                             return body.size() <= 16 * kMebibyte;
                         },
                         {});
    if (!fetched)
        return fail(Error::Kind::Other, "could not fetch the release description: " + fetched.error().message);
    // A body that does not parse becomes a JSON null, which the is_object test below rejects with
    // the same message as a wrong shape.
    const nlohmann::json release = base::parse_json(body).value_or(nlohmann::json());
    if (!release.is_object() || !release.contains("version") || !release["version"].is_string())
        return fail(Error::Kind::Other, "the release description is not valid: it needs a \"version\" text");
    const std::string version = release["version"].get<std::string>();
    if (!version_of(version))
        return fail(Error::Kind::Other, "the release version '" + version + "' is not a semantic version");
    // Decided before the package lookup, so a release that is not newer gives no error even if it
    // has no package for this architecture.
    if (!is_newer_version(version, setup.current_version)) return std::optional<OfferedUpdate>();
    const std::string platform = "linux-" + arch;
    const auto platforms = release.value("platforms", nlohmann::json::object());
    // The order matters: value() throws on anything but an object, so is_object comes first. A
    // missing entry yields null, which fails is_string.
    if (!platforms.is_object() || !platforms.contains(platform) || !platforms[platform].is_object() ||
        !platforms[platform].value("url", nlohmann::json()).is_string() ||
        !platforms[platform].value("signature", nlohmann::json()).is_string())
        return fail(Error::Kind::Other, "the release has no " + platform + " package");
    OfferedUpdate update;
    update.version = version;
    update.current_version = setup.current_version;
    if (release.contains("notes") && release["notes"].is_string()) update.notes = release["notes"].get<std::string>();
    if (release.contains("pub_date") && release["pub_date"].is_string()) {
        // A missing date or one that is not text is passed over, but a text that cannot be read as
        // a date fails the whole check.
        update.date = release_date_text(release["pub_date"].get<std::string>());
        if (!update.date) return fail(Error::Kind::Other, "the release's pub_date is not an RFC 3339 date-time");
    }
    update.url = platforms[platform]["url"].get<std::string>();
    update.signature = platforms[platform]["signature"].get<std::string>();
    return std::optional<OfferedUpdate>(std::move(update));
}

struct Replaced {
    std::string image;
    // A second name of the version that was installed, kept until the new
    // one has started.
    std::optional<std::string> previous;
};

// The names an install gives its files beside the image: the package being
// written (".<image>.update-XXXXXX") and the previous version's second name
// (the same with ".previous").
bool is_install_leftover(std::string_view name, std::string_view image_name) {
    // For an image named "App.AppImage" this matches ".App.AppImage.update-a1B2c3", with or
    // without ".previous". The six characters are the ones mkstemp fills in.
    const std::string prefix = "." + std::string(image_name) + ".update-";
    if (!name.starts_with(prefix)) return false;
    name.remove_prefix(prefix.size());
    if (name.size() < 6) return false;
    const std::string_view rest = name.substr(6);
    if (!rest.empty() && rest != ".previous") return false;
    for (char c : name.substr(0, 6))
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    return true;
}

// What an install that the end of the process cut off left beside the image.
void remove_install_leftovers(const std::filesystem::path& image) {
    std::error_code ec;
    const std::string image_name = image.filename().string();
    // With the error code given, a folder that cannot be opened yields an empty range, so the
    // clean-up is skipped and the install goes on.
    for (const auto& entry : std::filesystem::directory_iterator(image.parent_path(), ec)) {
        const std::string name = entry.path().filename().string();
        if (!is_install_leftover(name, image_name)) continue;
        struct stat info {};
        // lstat does not follow links, so a symbolic link or folder with a matching name is left
        // alone.
        if (::lstat(entry.path().c_str(), &info) == 0 && S_ISREG(info.st_mode)) ::unlink(entry.path().c_str());
    }
}

// The verified bytes beside the image, then renamed over it: the rename is
// the only step that touches the installed program.
Result<Replaced> replace_image(const std::string& package) {
    // The AppImage runtime sets this to the path of the image file, which is the file to replace;
    // the running executable itself lies inside the mounted image.
    const char* image_env = std::getenv("APPIMAGE");
    if (image_env == nullptr || *image_env == '\0')
        return fail(
            Error::Kind::Other,
            std::string(
                "this copy was not started as an AppImage (APPIMAGE is not set), so it cannot be updated in place"));
    const std::filesystem::path image(image_env);
    // Must come before mkstemp, since the file made there has a name this would remove.
    remove_install_leftovers(image);
    // The temporary file lies in the image's own folder because rename works only within one file
    // system, where it swaps the name in a single step.
    std::string temp = (image.parent_path() / ("." + image.filename().string() + ".update-XXXXXX")).string();
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return fail(Error::Kind::Other, "cannot write beside " + image.string() + ": " + std::strerror(errno));
    const auto give_up = [&](const std::string& what) -> Result<Replaced> {
        // The text is built first because close and unlink may overwrite errno.
        const std::string text = what + ": " + std::strerror(errno);
        ::close(fd);
        ::unlink(temp.c_str());
        return fail(Error::Kind::Io, text);
    };
    std::size_t written = 0;
    while (written < package.size()) {
        // A write may take fewer bytes than offered, so the loop resumes after what was written.
        // Zero counts as failure, since retrying it could loop forever.
        const ssize_t n = ::write(fd, package.data() + written, package.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return give_up("cannot write the new program");
        written += static_cast<std::size_t>(n);
    }
    // mkstemp creates the file readable and writable by its owner only, so without this the new
    // image could not be started.
    if (::fchmod(fd, 0755) != 0) return give_up("cannot make the new program executable");
    // The data must reach the disk before the rename; otherwise a crash could leave the image's
    // name on a file with missing content.
    if (::fsync(fd) != 0) return give_up("cannot write the new program");
    ::close(fd);
    // The temporary name is ours alone, and so is this one beside it. Without
    // a second name (no program there yet, a file system without links) the
    // update goes on as it would without a way back.
    std::optional<std::string> previous = temp + ".previous";
    // A hard link keeps the old file's content reachable after the rename takes its name away,
    // without copying it.
    if (::link(image.c_str(), previous->c_str()) != 0) previous.reset();
    if (::rename(temp.c_str(), image.c_str()) != 0) {
        const std::string text = "cannot replace " + image.string() + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
        if (previous) ::unlink(previous->c_str());
        return fail(Error::Kind::Other, text);
    }
    return Replaced{image.string(), std::move(previous)};
}

// The new image could not be started: the previous version goes back in its place.
std::string put_back(const Replaced& replaced, const std::string& failure) {
    // Without a second name there is nothing to go back to, so the new image stays and the failure
    // text is returned unchanged. With one, the rename uses it up, and nothing is left beside the
    // image.
    if (!replaced.previous) return failure;
    if (::rename(replaced.previous->c_str(), replaced.image.c_str()) != 0)
        return failure + " — the previous version could not be put back (it is " + *replaced.previous +
               "): " + std::strerror(errno);
    return failure + " — the previous version was put back";
}

Result<Replaced> download_and_install(CommandHost& host, const UpdaterSetup& setup, const OfferedUpdate& update) {
    std::uint64_t downloaded = 0, last_sent = 0;
    std::optional<std::uint64_t> total;
    std::string package;
    // Both text and flag: once either callback has set it, every further piece is refused.
    std::string overflow;
    auto fetched = fetch(
        update.url, *setup.stall_limit,
        [&](std::string_view piece) {
            if (!overflow.empty()) return false;
            // An announced length is the exact limit; without one the general maximum applies. The
            // test comes before the append, so the buffer never grows past the limit.
            const std::uint64_t limit = total.value_or(kMostPackage);
            if (downloaded + piece.size() > limit) {
                overflow = total ? "the package is longer than its Content-Length" : "the package is larger than 1 GiB";
                return false;
            }
            package.append(piece);
            downloaded += piece.size();
            // Reports about once per MiB: with pieces of 400 KiB the first event comes at 1200
            // KiB. The last one, at the exact end, is sent only when the total is known.
            if (downloaded - last_sent >= kMebibyte || (total && downloaded == *total)) {
                last_sent = downloaded;
                Json progress;
                progress["downloaded"] = downloaded;
                progress["total"] = total ? Json(*total) : Json(nullptr);
                host.events().emit("update-progress", progress);
            }
            return true;
        },
        [&](const net::Headers& headers) {
            total.reset();
            if (auto length = headers.get("Content-Length")) {
                std::uint64_t value = 0;
                const auto text = *length;
                // The whole header must be a number that fits 64 bits. Anything else leaves the
                // total unknown, not wrong.
                auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
                if (ec == std::errc() && end == text.data() + text.size()) total = value;
            }
            // Refused before a byte of it is read.
            if (total && *total > kMostPackage)
                overflow = "the package is larger than 1 GiB (it announces " + std::to_string(*total) + " bytes)";
        });
    // Looked at before the fetch result, so that the user reads why the download was refused and
    // not the transfer error that stopping it may cause.
    if (!overflow.empty()) return fail(Error::Kind::Other, overflow);
    if (!fetched) return fail(Error::Kind::Other, "download failed: " + fetched.error().message);
    // Catches a connection that ended early. Without a Content-Length a short package gets past
    // this point and fails on its signature instead.
    if (total && downloaded != *total) return fail(Error::Kind::Other, "download failed: the package ended early");
    // Must stay ahead of replace_image, which writes these bytes out as the program to run.
    QV_TRY(verify_minisign(package, setup.pubkey, update.signature, update.version));
    return replace_image(package);
}

}  // namespace

// Finds the version a trusted comment vouches for, in tab-separated fields. A "version:" field
// wins wherever it stands; otherwise the file name is searched, so "file:App_1.2.0_amd64.AppImage"
// gives "1.2.0".
std::optional<std::string> signed_version(std::string_view trusted) {
    std::vector<std::string_view> fields;
    for (std::size_t at = 0; at <= trusted.size();) {
        const std::size_t end = std::min(trusted.find('\t', at), trusted.size());
        fields.push_back(trusted.substr(at, end - at));
        at = end + 1;
    }
    constexpr std::string_view kVersion = "version:", kFile = "file:";
    // Returned as it stands, even if it is no version at all; verify_minisign parses it and
    // refuses it then.
    for (const auto field : fields)
        if (field.starts_with(kVersion)) return std::string(field.substr(kVersion.size()));
    std::optional<std::string> named;
    for (auto field : fields) {
        if (!field.starts_with(kFile)) continue;
        field.remove_prefix(kFile.size());
        // The order of the suffixes lets "App_1.2.0.AppImage.tar.gz" lose both. Left on, they
        // would stick to the last part and hide a version there.
        for (const std::string_view suffix : {".tar.gz", ".AppImage"})
            if (field.ends_with(suffix)) field.remove_suffix(suffix.size());
        for (std::size_t at = 0; at <= field.size();) {
            const std::size_t end = std::min(field.find('_', at), field.size());
            const std::string_view part = field.substr(at, end - at);
            at = end + 1;
            if (!version_of(part)) continue;
            // Two parts that read as versions make the name ambiguous, so it vouches for none.
            // This holds across several "file:" fields too, as the result is kept outside the
            // loop.
            if (named) return std::nullopt;
            named = std::string(part);
        }
    }
    return named;
}

// Takes the key and the signature as Base64 of whole minisign files. The checks build on each
// other: shapes first, then the signature over the data, then the one over the trusted comment,
// and only then is the version in that comment believed.
Result<void> verify_minisign(std::string_view data, std::string_view pubkey_b64, std::string_view signature_b64,
                             std::string_view version) {
    // sodium_init returns 1 when the library is already set up, so only a negative value is a
    // failure and repeated calls are fine.
    if (sodium_init() < 0) return fail(Error::Kind::Other, "the signature library could not start");
    auto key_file = decode(pubkey_b64);
    if (!key_file) return fail(Error::Kind::Other, "the update key is not Base64");
    const auto key_lines = lines_of(*key_file);
    std::optional<std::vector<std::uint8_t>> key;
    if (key_lines.size() >= 2) key = decode(key_lines[1]);
    // The decoded key is two algorithm letters, eight bytes of key id and the 32-byte Ed25519 key.
    // The size is tested first, so the indexing stays in range.
    if (!key || key->size() != 42 || (*key)[0] != 'E' || (*key)[1] != 'd')
        return fail(Error::Kind::Other, "the update key is not a minisign public key");
    auto sig_file = decode(signature_b64);
    if (!sig_file) return fail(Error::Kind::Other, "the package's signature is not Base64");
    const auto sig_lines = lines_of(*sig_file);
    std::optional<std::vector<std::uint8_t>> sig, global;
    if (sig_lines.size() >= 4) {
        sig = decode(sig_lines[1]);
        global = decode(sig_lines[3]);
    }
    constexpr std::string_view kTrusted = "trusted comment: ";
    // The signature line is laid out like the key, but with 64 signature bytes: 2 + 8 + 64 = 74.
    // The global signature is a bare 64 bytes.
    if (!sig || sig->size() != 74 || !global || global->size() != 64 || !sig_lines[2].starts_with(kTrusted))
        return fail(Error::Kind::Other, "the package's signature is not a minisign signature");
    // "ED" means the signature covers a BLAKE2b hash of the package, "Ed" that it covers the
    // package itself. The key carries "Ed" in both cases.
    const bool prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
    if (!prehashed && !((*sig)[0] == 'E' && (*sig)[1] == 'd'))
        return fail(Error::Kind::Other, "the package's signature uses an unknown algorithm");
    // Compares the key ids, which prove nothing by themselves; a mismatch just gets a clearer
    // message than a failed verification would give.
    if (!std::equal(sig->begin() + 2, sig->begin() + 10, key->begin() + 2))
        return fail(Error::Kind::Other, "the package was signed with another key than the update key");
    const unsigned char* public_key = key->data() + 10;
    const unsigned char* signature = sig->data() + 10;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    int verdict = 0;
    if (prehashed) {
        // The hash must have the full 64 bytes, since that is the length minisign signs.
        unsigned char hash[crypto_generichash_BYTES_MAX];
        crypto_generichash(hash, sizeof hash, bytes, data.size(), nullptr, 0);
        verdict = crypto_sign_verify_detached(signature, hash, sizeof hash, public_key);
    } else {
        verdict = crypto_sign_verify_detached(signature, bytes, data.size(), public_key);
    }
    if (verdict != 0) return fail(Error::Kind::Other, "the package's signature does not verify");
    // The global signature covers the 64 signature bytes followed by the comment without its
    // prefix. That ties the comment to this signature, so one from another package does not verify
    // here.
    std::string signed_comment(reinterpret_cast<const char*>(signature), 64);
    signed_comment += sig_lines[2].substr(kTrusted.size());
    if (crypto_sign_verify_detached(global->data(), reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                    signed_comment.size(), public_key) != 0)
        return fail(Error::Kind::Other, "the package's trusted comment does not verify");
    // The release description's version is not signed: without this an old
    // signed package could be offered, and installed, as any newer version.
    const std::string version_text(version);
    const auto vouched = signed_version(std::string_view(sig_lines[2]).substr(kTrusted.size()));
    if (!vouched)
        return fail(Error::Kind::Other,
                    "the package's signature does not name the version it is (its trusted comment needs "
                    "\"version:<version>\"), so it cannot vouch for " +
                        version_text);
    const auto vouched_version = version_of(*vouched);
    // Compares parsed versions, not texts, so a leading "v" on one side makes no difference. An
    // announced version that does not parse comes out empty and never matches.
    if (!vouched_version || vouched_version != version_of(version))
        return fail(Error::Kind::Other, "the package's signature vouches for version " + *vouched + ", not for " +
                                            version_text + " as the release announces");
    return {};
}

// Rewrites the time for display: "T09:03:07.250Z" becomes "9:03:07.25 +00:00:00", with the hour
// unpadded and the offset extended by seconds. Input that does not fit the pattern gives no text.
std::optional<std::string> release_date_text(std::string_view t) {
    // YYYY-MM-DDTHH:MM:SS[.frac](Z|+HH:MM|-HH:MM)
    const auto digits = [&](std::size_t at, std::size_t n) -> std::optional<int> {
        if (at + n > t.size()) return std::nullopt;
        int v = 0;
        for (std::size_t i = at; i < at + n; ++i) {
            if (t[i] < '0' || t[i] > '9') return std::nullopt;
            v = v * 10 + (t[i] - '0');
        }
        return v;
    };
    auto year = digits(0, 4), month = digits(5, 2), day = digits(8, 2), hour = digits(11, 2), minute = digits(14, 2),
         second = digits(17, 2);
    // The separators are indexed only after the seconds at 17 and 18 were read, which proves the
    // text has at least 19 characters. Second 60 passes because RFC 3339 allows it for leap
    // seconds.
    if (!year || !month || !day || !hour || !minute || !second || t[4] != '-' || t[7] != '-' ||
        (t[10] != 'T' && t[10] != 't' && t[10] != ' ') || t[13] != ':' || t[16] != ':' || *month < 1 || *month > 12 ||
        *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 60)
        return std::nullopt;
    std::size_t at = 19;
    // Filled from the left, so ".25" becomes "250000000" and is then trimmed to "25". Digits after
    // the ninth are dropped, and a time without a fraction ends up as ".0".
    std::string nanos = "000000000";
    if (at < t.size() && t[at] == '.') {
        std::size_t n = 0;
        for (++at; at < t.size() && t[at] >= '0' && t[at] <= '9'; ++at, ++n)
            if (n < 9) nanos[n] = t[at];
        if (n == 0) return std::nullopt;
    }
    while (nanos.size() > 1 && nanos.back() == '0') nanos.pop_back();
    std::string offset;
    // The 'Z' must be the last character; the branch for numeric offsets likewise needs exactly
    // six characters to remain.
    if (at < t.size() && (t[at] == 'Z' || t[at] == 'z') && at + 1 == t.size()) {
        offset = "+00:00:00";
    } else if (at + 6 == t.size() && (t[at] == '+' || t[at] == '-') && t[at + 3] == ':') {
        auto oh = digits(at + 1, 2), om = digits(at + 4, 2);
        if (!oh || !om || *oh > 23 || *om > 59) return std::nullopt;
        offset = std::string(1, t[at]) + std::string(t.substr(at + 1, 5)) + ":00";
    } else {
        return std::nullopt;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %d:%02d:%02d.%s %s", *year, *month, *day, *hour, *minute, *second,
                  nanos.c_str(), offset.c_str());
    return std::string(text);
}

// Strictly newer: equal versions give false, and so does a version on either side that cannot be
// parsed, which means no offer. Numbers are compared as numbers, so 1.10.0 beats 1.9.3;
// pre-release texts count only when all three are equal, so 1.2.0 beats 1.2.0-rc.1.
bool is_newer_version(std::string_view offered, std::string_view running) {
    auto a = version_of(offered), b = version_of(running);
    if (!a || !b) return false;
    if (std::tie(a->major, a->minor, a->patch) != std::tie(b->major, b->minor, b->patch))
        return std::tie(a->major, a->minor, a->patch) > std::tie(b->major, b->minor, b->patch);
    return compare_pre(a->pre_release, b->pre_release) > 0;
}

bool is_allowed_update_url(std::string_view url) {
    const std::string scheme = scheme_of(url);
    if (authority_of(url).empty()) return false;
    // Plain http is accepted for a loopback host only. Since authority_of drops any user part, a
    // loopback name written before an '@' does not count.
    return scheme == "https" || (scheme == "http" && base::is_loopback_host(authority_of(url)));
}

// An unset or empty variable gives the default silently; a bad one gives it with a message. The
// whole text must be a number, so "30s" is refused.
std::chrono::seconds stall_limit_setting() {
    constexpr std::chrono::seconds kDefault{30};
    const char* text = std::getenv("QUORVANE_UPDATE_STALL_SECONDS");
    if (text == nullptr || *text == '\0') return kDefault;
    const std::string_view value(text);
    long seconds = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    if (ec != std::errc() || end != value.data() + value.size() || seconds < 1 || seconds > 3600) {
        say("[updater] QUORVANE_UPDATE_STALL_SECONDS is \"" + std::string(value) +
            "\", not a number of seconds from 1 to 3600 — using 30");
        return kDefault;
    }
    return std::chrono::seconds(seconds);
}

void plug_updater_commands(CommandBodies& bodies, UpdaterSetup setup) {
    // Settled once here, which is what lets check and download_and_install dereference the limit
    // without testing it.
    if (!setup.stall_limit) setup.stall_limit = stall_limit_setting();
    // Each command body holds a share, so the setup outlives this call; being const, it can be
    // read from the blocking tasks without a lock.
    auto shared = std::make_shared<const UpdaterSetup>(std::move(setup));
    bodies.update_check = [shared](CommandHost& host, PendingUpdate& pending) -> CommandOutcome {
        // The result has two layers: the outer error comes from running the task, the inner one
        // from the check itself.
        auto checked = host.runtime().run_blocking([shared] { return check(*shared); });
        if (!checked) return std::unexpected(checked.error());
        if (!*checked) return std::unexpected(checked->error());
        std::optional<OfferedUpdate> offered = std::move(**checked);
        if (offered)
            say("[updater] " + shared->current_version + " -> " + offered->version + " offered");
        else
            say("[updater] " + shared->current_version + " is the newest");
        // A null answer tells the caller that there is nothing newer, as distinct from an error.
        Json answer = nullptr;
        if (offered) {
            answer = Json::object();
            answer["version"] = offered->version;
            answer["currentVersion"] = offered->current_version;
            answer["notes"] = offered->notes ? Json(*offered->notes) : Json(nullptr);
            answer["date"] = offered->date ? Json(*offered->date) : Json(nullptr);
        }
        // Handed over last, because the answer above still reads the offer and the move empties
        // it. This also runs when there is no offer.
        pending.replace(std::move(offered));
        return json_answer(std::move(answer));
    };
    bodies.update_install = [shared](CommandHost& host, PendingUpdate& pending) -> CommandOutcome {
        // Taken out for the length of the install and handed back on both failure paths below, so
        // that another attempt needs no new check.
        auto update = pending.take();
        if (!update) return fail(Error::Kind::Other, "No update is waiting — check for one first.");
        auto installed = host.runtime().run_blocking([&] { return download_and_install(host, *shared, *update); });
        std::string failure;
        if (!installed)
            failure = installed.error().message;
        else if (!*installed)
            failure = installed->error().message;
        if (!failure.empty()) {
            say("[updater] install of " + update->version + " failed: " + failure);
            pending.replace(std::move(update));
            return fail(Error::Kind::Other, failure);
        }
        const Replaced& replaced = **installed;
        say("[updater] " + update->version + " installed — restarting");
        // Passed to the restart instead of being run at once: until the new process has started,
        // put_back still needs this file.
        const auto drop_previous = [&] {
            if (replaced.previous) ::unlink(replaced.previous->c_str());
        };
        auto restarted = shared->restart(replaced.image, drop_previous);
        if (!restarted) {
            failure = put_back(replaced, restarted.error().message);
            say("[updater] install of " + update->version + " failed: " + failure);
            pending.replace(std::move(update));
            return fail(Error::Kind::Other, failure);
        }
        // Covers a restart that returned without ending the process. If the file is already gone,
        // the second unlink simply fails.
        drop_previous();
        // Only reached when the restart did not end the process.
        return fail(Error::Kind::Other, "the update was installed, but the application could not restart");
    };
}

// Keeps a reference to the host, so the host must outlive the returned function. On success that
// function does not return; it comes back only with an error.
Restart restart_into_image(CommandHost& host, std::function<void()> before_exit) {
    return [&host, before_exit = std::move(before_exit)](const std::string& image,
                                                         const std::function<void()>& started) -> Result<void> {
        std::vector<std::string> args;
        // The arguments in this file are separated by zero bytes, so splitting there keeps spaces
        // and empty arguments intact. If it cannot be read, the image's own name becomes the only
        // argument.
        std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
        for (std::string arg; std::getline(cmdline, arg, '\0');) args.push_back(arg);
        if (args.empty()) args.push_back(image);
        args[0] = image;
        // Nothing after the exit below runs the studio's own ending.
        host.run_exit_handling();
        // Runs before the new process exists, so whatever it gives up is free by the time that
        // process starts.
        if (before_exit) before_exit();
        std::vector<char*> argv;
        // These pointers lead into the strings of args, so args must not change from here until
        // the spawn.
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        // posix_spawn returns its error number and does not promise to set errno, hence strerror
        // on the result.
        if (const int error = ::posix_spawn(&pid, image.c_str(), nullptr, nullptr, argv.data(), environ); error != 0)
            return fail(Error::Kind::Other, "could not start " + image + ": " + std::strerror(error));
        // Called only after a successful spawn, as it deletes the previous version; the error
        // return above leaves that file for put_back.
        if (started) started();
        // _exit does not flush the C streams, so text still in their buffers would be lost without
        // these calls.
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(0);
    };
}

}  // namespace quorvane::desktop::updater
