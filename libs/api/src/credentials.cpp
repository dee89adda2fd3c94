/*
 * Checks emails, passwords and role names, creates random tokens and Argon2 password hashes, and
 * limits password tries per email. hash_password writes its parameters and salt into the stored
 * string, and password_matches parses them out again to repeat the same computation. TryLimiter
 * keeps a count and a window start per email in one map guarded by a mutex. begin_try tests and
 * counts in one step, and undo_try or forget_tries take the count back.
 */
#include "quorvane/api/credentials.hpp"

#include <argon2.h>

#include <algorithm>
#include <limits>

#include "quorvane/base/base64.hpp"
#include "quorvane/base/hash.hpp"
#include "quorvane/base/text.hpp"

namespace quorvane::api {

namespace {

// Argon2 takes the memory cost in KiB, so 19456 is 19 MiB. Changing these values affects new
// hashes only, since a stored one is checked with the parameters it carries.
constexpr std::uint32_t kMemory = 19456, kTime = 2, kLanes = 1, kOutput = 32, kSalt = 16;

struct Phc {
    argon2_type type = Argon2_id;
    std::uint32_t version = ARGON2_VERSION_13;
    std::uint32_t memory = 0, time = 0, lanes = 0;
    std::vector<std::uint8_t> salt, hash;
};

bool read_number(std::string_view text, std::uint32_t& out) {
    // Ten digits reach at most 9999999999, which fits 64 bits, so n cannot overflow before it is
    // compared with the 32-bit limit. On failure out keeps its old value.
    if (text.empty() || text.size() > 10) return false;
    std::uint64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (n > 0xffffffffu) return false;
    out = static_cast<std::uint32_t>(n);
    return true;
}

// Empty parts are kept, so n separators give n + 1 parts and empty text gives one empty part. The
// views point into text and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char by) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const auto at = text.find(by, start);
        parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return parts;
        start = at + 1;
    }
}

// "$argon2id$v=19$m=19456,t=2,p=1$<salt>$<hash>", the "$v=" part optional.
std::optional<Phc> parse_phc(std::string_view text) {
    auto parts = split(text, '$');
    // The leading '$' makes the first part empty. At least five parts also means that parts[2]
    // below exists.
    if (parts.size() < 5 || !parts[0].empty()) return std::nullopt;
    Phc phc;
    if (parts[1] == "argon2id")
        phc.type = Argon2_id;
    else if (parts[1] == "argon2i")
        phc.type = Argon2_i;
    else if (parts[1] == "argon2d")
        phc.type = Argon2_d;
    else
        return std::nullopt;
    std::size_t next = 2;
    if (parts[2].starts_with("v=")) {
        std::uint32_t v = 0;
        if (!read_number(parts[2].substr(2), v) || (v != 16 && v != 19)) return std::nullopt;
        phc.version = v == 16 ? ARGON2_VERSION_10 : ARGON2_VERSION_13;
        next = 3;
    }
    // The parameters, salt and hash must be exactly what remains: six parts with a version (next
    // is 3), five without (next is 2).
    if (parts.size() != next + 3) return std::nullopt;
    bool m = false, t = false, p = false;
    // The three parameters may come in any order, but each exactly once: the flags refuse a repeat
    // here and a missing one after the loop.
    for (auto param : split(parts[next], ',')) {
        if (param.size() < 3 || param[1] != '=') return std::nullopt;
        std::uint32_t value = 0;
        if (!read_number(param.substr(2), value)) return std::nullopt;
        if (param[0] == 'm' && !m)
            phc.memory = value, m = true;
        else if (param[0] == 't' && !t)
            phc.time = value, t = true;
        else if (param[0] == 'p' && !p)
            phc.lanes = value, p = true;
        else
            return std::nullopt;
    }
    if (!m || !t || !p) return std::nullopt;
    auto salt = base::base64_decode(parts[next + 1]);
    auto hash = base::base64_decode(parts[next + 2]);
    // The hash needs at least one byte because its length sets the output size in
    // password_matches.
    if (!salt || !hash || hash->empty()) return std::nullopt;
    phc.salt = std::move(*salt);
    phc.hash = std::move(*hash);
    return phc;
}

}  // namespace

Result<std::string> clean_email(std::string_view text) {
    static const std::string kProblem = "must be an email address, like ann@example.org";
    const std::string email = base::to_lower(base::trim_unicode_whitespace(text));
    const auto at = email.find('@');
    if (at == std::string::npos || at == 0) return fail(Error::Kind::InvalidInput, kProblem);
    const std::string_view domain = std::string_view(email).substr(at + 1);
    // The domain needs a dot that is neither its first nor its last character, and a second '@' is
    // refused. The limit of 254 counts bytes.
    if (domain.find('.') == std::string_view::npos || domain.starts_with('.') || email.ends_with('.') ||
        domain.find('@') != std::string_view::npos || email.size() > 254)
        return fail(Error::Kind::InvalidInput, kProblem);
    for (std::size_t i = 0; i < email.size();) {
        char32_t c = 0;
        const std::size_t n = base::utf8_sequence_at(email, i, c);
        // A length of 0 has to end the loop, since i would no longer advance. The ranges refuse
        // control characters: those below 0x20, and 0x7f to 0x9f.
        if (n == 0 || base::is_unicode_whitespace(c) || c < 0x20 || (c >= 0x7f && c < 0xa0))
            return fail(Error::Kind::InvalidInput, kProblem);
        i += n;
    }
    return email;
}

// The minimum is tested with char_count, the maximum with size(), which counts bytes: an "é" in
// UTF-8 adds two to it. No value means the password is acceptable.
std::optional<std::string> password_problem(std::string_view password, std::uint32_t minimum) {
    if (base::char_count(password) < minimum) return "must be at least " + std::to_string(minimum) + " characters";
    if (password.size() > kPasswordMaxBytes)
        return "must be at most " + std::to_string(kPasswordMaxBytes) + " characters";
    return std::nullopt;
}

std::optional<std::string> role_problem(std::string_view role) {
    if (role.empty()) return "is empty";
    if (role.size() > 40) return "is longer than 40 characters";
    for (char c : role)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
            return "must hold only lowercase letters, digits and _";
    return std::nullopt;
}

// Each byte becomes two hex digits, so 16 bytes give a token of 32 characters.
Result<std::string> random_token(std::size_t bytes) {
    auto random = QV_TRY(base::try_random_bytes(bytes));
    return base::to_hex(std::span<const std::uint8_t>(random));
}

// No salt is involved, so the same token always gives the same hash and can be found by it.
std::string token_hash(std::string_view token) { return base::sha256_hex(token); }

// Each call draws a new salt, so hashing one password twice gives different strings. Compare
// through password_matches, not by text.
Result<std::string> hash_password(std::string_view password) {
    auto salt = base::try_random_bytes(kSalt);
    if (!salt) return std::unexpected(salt.error());
    std::uint8_t out[kOutput];
    // The null pointer and 0 ask for no encoded string. The library fills just the raw output, and
    // the text form is put together below in the layout parse_phc reads.
    const int rc = argon2_hash(kTime, kMemory, kLanes, password.data(), password.size(), salt->data(), salt->size(),
                               out, kOutput, nullptr, 0, Argon2_id, ARGON2_VERSION_13);
    if (rc != ARGON2_OK) return fail(Error::Kind::Internal, std::string(argon2_error_message(rc)));
    return "$argon2id$v=19$m=" + std::to_string(kMemory) + ",t=" + std::to_string(kTime) +
           ",p=" + std::to_string(kLanes) + "$" + base::base64_encode(std::span<const std::uint8_t>(*salt), false) +
           "$" + base::base64_encode(std::span<const std::uint8_t>(out, kOutput), false);
}

// A stored text that cannot be parsed and a failing Argon2 call both give false, just like a wrong
// password. Overlong passwords are refused before any hashing is done.
bool password_matches(std::string_view stored, std::string_view password) {
    if (password.size() > kPasswordMaxBytes) return false;
    auto phc = parse_phc(stored);
    if (!phc) return false;
    // Argon2 mixes the output length into its result, so the computed hash must have the stored
    // length and cannot be cut to size later.
    std::vector<std::uint8_t> computed(phc->hash.size());
    const int rc = argon2_hash(phc->time, phc->memory, phc->lanes, password.data(), password.size(), phc->salt.data(),
                               phc->salt.size(), computed.data(), computed.size(), nullptr, 0, phc->type,
                               static_cast<argon2_version>(phc->version));
    if (rc != ARGON2_OK) return false;
    // The time taken must not reveal how many leading bytes agree.
    return base::constant_time_equal(
        std::string_view(reinterpret_cast<const char*>(computed.data()), computed.size()),
        std::string_view(reinterpret_cast<const char*>(phc->hash.data()), phc->hash.size()));
}

const std::string& standby_hash() {
    // Computed once, on the first call, and thread-safe as a local static. The random token is
    // dropped, so no password for this hash is kept. Matching against it costs the same work as
    // against other hashes from hash_password with these parameters.
    static const std::string hash = [] {
        auto token = random_token(16);
        if (!token) return std::string();
        return hash_password(*token).value_or(std::string());
    }();
    return hash;
}

// The caller must hold mutex_. A new email starts at 0 and is raised to 1 below, and an ended
// window also restarts at 1.
void TryLimiter::count_try(const std::string& email) {
    const auto now = std::chrono::steady_clock::now();
    // An email already in the map needs no new place, so it causes no eviction. Making room comes
    // before try_emplace because erasing could remove the entry that it points to.
    if (entries_.size() >= kMaxEmails && !entries_.contains(email)) make_room(now);
    auto [it, made] = entries_.try_emplace(email, Entry{0, now});
    if (now - it->second.start < kWindow) {
        ++it->second.count;
    } else {
        it->second = Entry{1, now};
    }
}

// Bounded memory that a flood of fresh emails cannot turn into an unlock:
// ended windows go first, then the emails with the fewest wrong tries. Only
// when every email is locked (the limit's worth of tries for each of them
// within one window) do the locks go as well.
void TryLimiter::make_room(std::chrono::steady_clock::time_point now) {
    std::erase_if(entries_, [&](const auto& entry) { return now - entry.second.start >= kWindow; });
    if (entries_.size() < kMaxEmails) return;
    std::uint32_t fewest = std::numeric_limits<std::uint32_t>::max();
    // With counts 1, 1 and 4, both entries at 1 go and the 4 stays. At least one entry matches the
    // minimum, so a place is always freed, and if all counts are equal the map is emptied.
    for (const auto& [email, entry] : entries_) fewest = std::min(fewest, entry.count);
    std::erase_if(entries_, [&](const auto& entry) { return entry.second.count == fewest; });
}

// Takes no lock itself, because begin_try and too_many_tries call it while holding mutex_. An
// entry whose window has ended no longer locks, even while it is still in the map.
bool TryLimiter::locked(const std::string& email) const {
    auto it = entries_.find(email);
    return it != entries_.end() && it->second.count >= kLimit &&
           std::chrono::steady_clock::now() - it->second.start < kWindow;
}

// Testing and counting under one lock keeps two parallel tries from both passing on the last free
// place. A refused try is not counted and does not lengthen the window.
bool TryLimiter::begin_try(const std::string& email) {
    std::lock_guard lock(mutex_);
    if (locked(email)) return false;
    count_try(email);
    return true;
}

void TryLimiter::undo_try(const std::string& email) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(email);
    // The entry may be gone by now, through make_room or forget_tries. The count is unsigned, so
    // going below 0 would wrap to a huge number and lock the email.
    if (it != entries_.end() && it->second.count > 0) --it->second.count;
}

bool TryLimiter::too_many_tries(const std::string& email) const {
    std::lock_guard lock(mutex_);
    return locked(email);
}

// Drops the window along with the count, so the next try starts a new one at 1. An unknown email
// changes nothing.
void TryLimiter::forget_tries(const std::string& email) {
    std::lock_guard lock(mutex_);
    entries_.erase(email);
}

}  // namespace quorvane::api
