/*
 * Keeps a project's named secret values in a JSON file inside the project, encrypted with a key
 * that lives in the user's home data folder. Writing goes through set_secret_in, which reads the
 * file, seals what is not yet sealed and replaces the file whole, all under the project's lock.
 * Reading goes through secrets_file, which decrypts and never makes a key. A text prefix tells the
 * two kinds of entry apart: with it a value is in the protected form, without it the value is
 * plain text, handed out as it stands and sealed by the next write.
 */
#include "quorvane/api/secrets.hpp"

#include <openssl/evp.h>

#include <mutex>
#include <system_error>

#include "quorvane/api/engine.hpp"
#include "quorvane/base/base64.hpp"
#include "quorvane/base/file_io.hpp"
#include "quorvane/base/hash.hpp"
#include "quorvane/base/json.hpp"
#include "quorvane/base/paths.hpp"

namespace quorvane::api {

namespace stdfs = std::filesystem;

namespace {

// Reading and writing decide by this prefix alone whether a stored value is sealed, so changing it
// would turn every value already sealed into plain text in their eyes.
constexpr std::string_view kPrefix = "qvsec1:";
// The sizes AES-256-GCM is used with here; 12 bytes is also OpenSSL's default nonce length for
// GCM, so no call has to set it. A sealed value is nonce, ciphertext and tag: 5 bytes of text
// become 12 + 5 + 16 = 33 bytes, 44 characters of base64 and 51 with the prefix.
constexpr std::size_t kKeyBytes = 32, kNonceBytes = 12, kTagBytes = 16;

stdfs::path key_path() { return home_data_dir() / "project-api" / "secret-key"; }
stdfs::path file_of(const stdfs::path& project) { return project / ".quorvane-api" / "secrets.json"; }

// The user's key; made on first need when `make` is set. Only a missing key
// is made: a key file that does not read as a key is never replaced, since
// the secrets of every project were protected with what it held.
Result<std::string> user_key(bool make) {
    // Without this lock two threads that both find no key could each make one, and what was sealed
    // with the first would be lost once the second took its place.
    static std::mutex making;
    std::lock_guard lock(making);
    const stdfs::path path = key_path();
    std::error_code ec;
    // Anything but "no such file" (a folder that cannot be looked into too) counts as a key there.
    if (stdfs::symlink_status(path, ec).type() != stdfs::file_type::not_found) {
        // symlink_status does not follow links, so a link that leads nowhere also ends up here and
        // is reported, not replaced by a new key.
        auto bytes = base::read_file(path, 4096);
        if (bytes && bytes->size() == kKeyBytes) return *bytes;
        return fail(Error::Kind::Io, std::string("the key for protected values (~/.quorvane/project-api/secret-key) ") +
                                         (bytes ? "is not a key of " + std::to_string(kKeyBytes) + " bytes"
                                                : std::string("cannot be read")) +
                                         "; it is left as it is: mend it, or move it away to make a new one");
    }
    // Reading passes `make` as false, so merely looking at secrets leaves no key behind.
    if (!make) return fail(Error::Kind::NotFound, std::string("there is no key for protected values"));
    auto random = base::try_random_bytes(kKeyBytes);
    if (!random) return std::unexpected(random.error());
    const std::string key(random->begin(), random->end());
    if (auto dir = base::ensure_private_dir(path.parent_path()); !dir) return std::unexpected(dir.error());
    // Written atomically because a half-written key would have the wrong size, and every later
    // call would refuse it.
    if (auto written = base::write_file_atomic(path, key, base::FileMode::secret()); !written)
        return std::unexpected(written.error());
    return key;
}

// Seals one value. The nonce is drawn anew for each call, so the same text sealed twice reads
// differently; GCM loses its protection when a nonce repeats under one key. `key` must hold
// kKeyBytes bytes, since OpenSSL takes only a pointer and no length.
Result<std::string> protect(const std::string& key, const std::string& value) {
    auto nonce = base::try_random_bytes(kNonceBytes);
    if (!nonce) return std::unexpected(nonce.error());
    std::string out(nonce->begin(), nonce->end());
    // GCM adds no padding, so the ciphertext is exactly as long as the value.
    std::string cipher(value.size(), '\0');
    unsigned char tag[kTagBytes];
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int length = 0, tail = 0;
    // The chain stops at the first step that fails, a null context included. The tag can be
    // fetched only after the final step, so that call stays last.
    const bool ok =
        ctx &&
        EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                           nonce->data()) == 1 &&
        EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(cipher.data()), &length,
                          reinterpret_cast<const unsigned char*>(value.data()), static_cast<int>(value.size())) == 1 &&
        EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(cipher.data()) + length, &tail) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagBytes, tag) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) return fail(Error::Kind::Io, std::string("the value could not be protected"));
    out += cipher;
    out.append(reinterpret_cast<const char*>(tag), kTagBytes);
    return std::string(kPrefix) + base::base64_encode(out);
}

// Undoes protect. `stored` must begin with kPrefix, which is cut off by length without being
// looked at. Bad base64, too few bytes and a failed tag check all give the same empty result.
std::optional<std::string> unprotect(const std::string& key, std::string_view stored) {
    auto raw = base::base64_decode(stored.substr(kPrefix.size()));
    // 28 bytes is the least there can be: nonce and tag around an empty text. The check also keeps
    // the subtraction below from wrapping around.
    if (!raw || raw->size() < kNonceBytes + kTagBytes) return std::nullopt;
    const std::size_t cipher_size = raw->size() - kNonceBytes - kTagBytes;
    std::string plain(cipher_size, '\0');
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int length = 0, tail = 0;
    unsigned char* tag = raw->data() + kNonceBytes + cipher_size;
    // The expected tag has to be set before the final step, which is where it is compared. Until
    // then `plain` holds bytes nobody has vouched for, so a failure returns none of them.
    const bool ok = ctx &&
                    EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr,
                                       reinterpret_cast<const unsigned char*>(key.data()), raw->data()) == 1 &&
                    EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &length,
                                      raw->data() + kNonceBytes, static_cast<int>(cipher_size)) == 1 &&
                    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagBytes, tag) == 1 &&
                    EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(plain.data()) + length, &tail) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) return std::nullopt;
    return plain;
}

// The file as stored: none when it is missing, an error when it exists but
// is not an object of texts.
Result<std::optional<std::map<std::string, std::string>>> stored_values(const stdfs::path& project) {
    std::error_code ec;
    // exists() also says false when the lookup itself fails; `ec` tells the two apart, so a folder
    // that cannot be searched goes on to the read and does not pass for a project without secrets.
    if (!stdfs::exists(file_of(project), ec) && !ec) return std::optional<std::map<std::string, std::string>>();
    auto text = base::read_file(file_of(project));
    if (!text) return std::unexpected(text.error());
    auto value = base::parse_json(*text);
    if (!value) return fail(Error::Kind::Io, ".quorvane-api/secrets.json is not JSON: " + value.error().message);
    if (!value->is_object())
        return fail(Error::Kind::Io, std::string(".quorvane-api/secrets.json is not an object of texts"));
    std::map<std::string, std::string> out;
    for (const auto& [name, item] : value->items()) {
        if (!item.is_string())
            return fail(Error::Kind::Io, std::string(".quorvane-api/secrets.json is not an object of texts"));
        out[name] = item.get<std::string>();
    }
    return std::optional<std::map<std::string, std::string>>(std::move(out));
}

// One mutex for each project folder, shared by the whole process. The canonical path is the key,
// so different spellings of one folder meet at the same lock; when it cannot be worked out, the
// path as given serves. Entries are never removed, so the reference stays good after `guard` is
// released.
std::mutex& project_lock(const stdfs::path& project) {
    static std::mutex guard;
    static std::map<std::string, std::unique_ptr<std::mutex>> locks;
    std::error_code ec;
    const std::string key = stdfs::weakly_canonical(project, ec).string();
    std::lock_guard lock(guard);
    auto& slot = locks[key.empty() ? project.string() : key];
    if (!slot) slot = std::make_unique<std::mutex>();
    return *slot;
}

}  // namespace

// Takes no project lock, as the file is only ever replaced atomically. A file that does not read
// gives an empty map, just as a missing one does.
std::map<std::string, std::string> secrets_file(const stdfs::path& project) {
    std::map<std::string, std::string> out;
    auto stored = stored_values(project);
    if (!stored || !*stored) return out;
    // Looked up at the first protected value, so a file of plain values never touches the key
    // file.
    std::optional<std::string> key;
    for (const auto& [name, value] : **stored) {
        if (!value.starts_with(kPrefix)) {
            out[name] = value;
            continue;
        }
        if (!key) key = user_key(false).value_or(std::string());
        if (auto plain = unprotect(*key, value)) out[name] = *plain;  // undecryptable: handed to no code
    }
    return out;
}

// Nothing is decrypted here, so the names of values that secrets_file leaves out are listed too.
std::vector<std::string> stored_secret_names(const stdfs::path& project) {
    std::vector<std::string> names;
    if (auto stored = stored_values(project); stored && *stored)
        for (const auto& [name, value] : **stored) names.push_back(name);
    return names;
}

// Sets the secret, or removes it when `value` holds nothing; an empty text is a value and is
// stored. The key is needed for a removal too, because plain values left in the file are sealed on
// the way.
Result<void> set_secret_in(const stdfs::path& project, const std::string& name,
                           const std::optional<std::string>& value) {
    if (auto problem = check_secret_name(name))
        return fail(Error::Kind::InvalidInput, "the secret's name \"" + name + "\" " + *problem);
    // Held from the read to the write: two calls at once would otherwise each start from the same
    // old file, and the later write would drop the other's secret.
    std::lock_guard lock(project_lock(project));
    auto stored = stored_values(project);
    // A file that exists but does not read is never overwritten: its secrets would be lost.
    if (!stored) return fail(Error::Kind::Io, "the secret could not be kept: " + stored.error().message);
    std::map<std::string, std::string> values = stored->value_or(std::map<std::string, std::string>());
    auto key = user_key(true);
    if (!key) return fail(Error::Kind::Io, "the secret could not be kept: " + key.error().message);
    // The old value leaves before the loop, so it is neither kept nor sealed again. With a plain
    // `a` and a sealed `b`, setting `b` seals `a` in the loop and the new `b` after it.
    values.erase(name);
    std::map<std::string, std::string> kept;
    auto seal = [&](const std::string& n, const std::string& v) -> Status {
        auto sealed = protect(*key, v);
        if (!sealed) return fail(Error::Kind::Io, "the secret could not be kept: " + sealed.error().message);
        kept[n] = *sealed;
        return ok();
    };
    for (const auto& [n, v] : values) {
        // A stored value in the protected form stays as it is (also when it
        // cannot be decrypted); the value being set is protected whatever it
        // reads like.
        if (v.starts_with(kPrefix))
            kept[n] = v;
        else
            QV_TRY(seal(n, v));
    }
    if (value) QV_TRY(seal(name, *value));
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (const auto& [n, v] : kept) out[n] = v;
    // Reached only when every value was sealed; a failure before this leaves the old file
    // untouched.
    auto written = base::write_file_atomic(file_of(project), out.dump(2) + "\n", base::FileMode::secret());
    if (!written) return fail(Error::Kind::Io, "the secret could not be kept: " + written.error().message);
    return {};
}

Result<void> set_secret(ApiEngine& engine, const std::string& name, const std::optional<std::string>& value) {
    if (!engine.project())
        return fail(Error::Kind::Precondition, std::string("this engine was not opened on a project folder"));
    return set_secret_in(*engine.project(), name, value);
}

}  // namespace quorvane::api
