// The engine's accounts and sessions on _users and _sessions. Argon2 work
// always runs with the connection lock released; when the limiter's lock is
// taken under the connection lock, never the other way round.
#include "quorvane/api/engine.hpp"

#include <chrono>

#include "quorvane/api/work_gate.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/base/time.hpp"

namespace quorvane::api {

namespace {

// Argon2 runs hold their memory cost each; callers take turns.
constexpr std::chrono::seconds kPasswordPatience{10};

// Waits up to ten seconds and answers Busy when the gate refuses. The caller must keep the Turn in
// a named variable while it hashes, because a temporary would give the turn back at once.
Result<WorkGate::Turn> password_turn() {
    auto turn = password_gate().enter(kPasswordPatience);
    if (!turn) return std::unexpected(auth_error(ApiReason::Busy));
    // Turn can only be moved, and the moved-from one forgets its gate, so the turn is given back
    // once.
    return std::move(*turn);
}

// The order is fixed by user_from_row, which reads these as columns 0 to 4. sign_in appends the
// password as column 5, so a column added here shifts that index too.
constexpr const char* kUserColumns = "\"id\", \"email\", \"role\", \"created\", \"last_sign_in\"";

Error store(const Error& e) { return auth_error(ApiReason::AccountStore, e.message); }

// Passes a value through and turns a database error into the AccountStore one, keeping its
// message.
template <typename T>
Result<T> stored(Result<T> result) {
    if (!result) return std::unexpected(store(result.error()));
    return std::move(*result);
}

// Expects the columns in the order of kUserColumns. The last one is null until the first sign_in,
// as insert_user leaves it out.
User user_from_row(const base::Statement& row) {
    User user;
    user.id = row.column_text(0);
    user.email = row.column_text(1);
    user.role = row.column_text(2);
    user.created = row.column_text(3);
    if (!row.column_is_null(4)) user.last_sign_in = row.column_text(4);
    return user;
}

// The account whose id is `who` trimmed, or whose email is that in lower case.
Result<User> lookup(base::Connection& db, const std::string& who) {
    const std::string trimmed(base::trim_unicode_whitespace(who));
    // QV_TRY returns from the function around it, so the statements sit in a lambda called on the
    // spot: any database error lands in one place and is turned into an account error there. The
    // other methods below use the same form.
    auto found = [&]() -> Result<std::optional<User>> {
        auto st = QV_TRY(
            db.prepare(std::string("SELECT ") + kUserColumns + " FROM \"_users\" WHERE \"id\" = ?1 OR \"email\" = ?2"));
        QV_TRY(st.bind_all(trimmed, base::to_lower(trimmed)));
        // An empty optional keeps "no such account" apart from a database failure, which travels
        // as the error.
        if (!QV_TRY(st.step())) return std::optional<User>();
        return std::optional<User>(user_from_row(st));
    }();
    if (!found) return std::unexpected(store(found.error()));
    if (!*found) return std::unexpected(auth_error(ApiReason::UserNotFound, trimmed));
    return **found;
}

// The days are widened to 64 bits before the multiplication: 30 days are 2592000 seconds, but from
// 49711 days on the product would not fit in 32 bits. The text is later compared with now_text()
// inside SQL, so both must keep the same fixed-width UTC form.
std::string expiry_after(std::uint32_t days) {
    const auto now = std::chrono::system_clock::now();
    return base::format_rfc3339_millis(now + std::chrono::seconds(std::int64_t{days} * 86400));
}

// Wraps the text in % to match anywhere and puts a backslash before LIKE's own signs, so "a_b"
// becomes "%a\_b%" and finds a real underscore. Queries using it need ESCAPE '\'. An empty text
// gives "%%", which matches every email.
std::string like_pattern(const std::string& text) {
    std::string out = "%";
    for (char c : base::to_lower(base::trim_unicode_whitespace(text))) {
        if (c == '\\' || c == '%' || c == '_') out += '\\';
        out += c;
    }
    return out + "%";
}

Error no_randomness() { return auth_error(ApiReason::AccountStore, "the system has a source of randomness"); }

}  // namespace

std::optional<SignIn> ApiEngine::sign_in_settings() const { return definition()->sign_in; }

// Returns a copy, so an operation keeps the same password and session settings from start to end.
Result<SignIn> ApiEngine::require_sign_in() const {
    auto settings = sign_in_settings();
    if (!settings) return std::unexpected(auth_error(ApiReason::NoSignIn));
    return *settings;
}

Result<std::int64_t> ApiEngine::user_count() {
    std::lock_guard lock(connection_mutex_);
    return stored(count_records(connection_, "_users"));
}

// The number returned beside the users counts all accounts, not just those matching the filter or
// fitting the limit.
Result<std::pair<std::vector<User>, std::int64_t>> ApiEngine::list_users(const std::optional<std::string>& like,
                                                                         std::uint32_t limit) {
    std::lock_guard lock(connection_mutex_);
    auto listed = [&]() -> Result<std::pair<std::vector<User>, std::int64_t>> {
        const std::int64_t total = QV_TRY(count_records(connection_, "_users"));
        // A limit of 0 becomes 1 and one of 1000 becomes 500. As a clamped integer it can go
        // straight into the SQL text below.
        const std::uint32_t n = std::clamp<std::uint32_t>(limit, 1, 500);
        auto st =
            QV_TRY(connection_.prepare(std::string("SELECT ") + kUserColumns +
                                       " FROM \"_users\" WHERE \"email\" LIKE ?1 ESCAPE '\\' ORDER BY \"created\" "
                                       "DESC, \"id\" LIMIT " +
                                       std::to_string(n)));
        QV_TRY(st.bind(1, like_pattern(like.value_or(""))));
        std::vector<User> users;
        while (QV_TRY(st.step())) users.push_back(user_from_row(st));
        return std::make_pair(std::move(users), total);
    }();
    return stored(std::move(listed));
}

Result<User> ApiEngine::find_user(const std::string& who) {
    std::lock_guard lock(connection_mutex_);
    return lookup(connection_, who);
}

// Shared by create_user and sign_up, which pass in the settings they already hold. The cheap
// checks come first, so a refused request never takes a hashing turn, and all problems are
// gathered to be answered together.
Result<User> ApiEngine::insert_user(const SignIn& settings, const std::string& email, const std::string& password,
                                    const std::string& role) {
    std::map<std::string, std::string> problems;
    auto cleaned = clean_email(email);
    if (!cleaned) problems["email"] = cleaned.error().message;
    if (auto p = password_problem(password, settings.password_min)) problems["password"] = *p;
    if (auto p = role_problem(role)) problems["role"] = *p;
    // Past this line the email is known to be good; dereferencing cleaned further down depends on
    // it.
    if (!problems.empty()) return std::unexpected(account_refused(std::move(problems)));
    // Held until the method returns, so it covers the whole hashing run. The connection lock is
    // taken only afterwards, which keeps other database work moving meanwhile.
    const WorkGate::Turn turn = QV_TRY(password_turn());
    auto hash = hash_password(password);
    if (!hash) return std::unexpected(auth_error(ApiReason::Hashing, hash.error().message));
    auto id = new_record_id();
    if (!id) return std::unexpected(no_randomness());
    User user{*id, *cleaned, role, now_text(), std::nullopt};
    std::lock_guard lock(connection_mutex_);
    auto inserted = [&]() -> Status {
        // ?5 is bound once and used twice, so a new account has equal created and updated times.
        auto st =
            QV_TRY(connection_.prepare("INSERT INTO \"_users\" (\"id\", \"email\", \"password\", \"role\", "
                                       "\"created\", \"updated\") VALUES (?1, ?2, ?3, ?4, ?5, ?5)"));
        QV_TRY(st.bind_all(user.id, user.email, *hash, user.role, user.created));
        QV_TRY(st.run());
        return ok();
    }();
    if (!inserted) {
        // A taken email is learned from the INSERT's conflict. A look-up beforehand would not be
        // enough, as another call could add the same email while this one hashes.
        if (inserted.error().kind == Error::Kind::Conflict) return std::unexpected(auth_error(ApiReason::EmailTaken));
        return std::unexpected(store(inserted.error()));
    }
    return user;
}

// Without a role the account gets "user", the same one sign_up gives.
Result<User> ApiEngine::create_user(const std::string& email, const std::string& password,
                                    const std::optional<std::string>& role) {
    const SignIn settings = QV_TRY(require_sign_in());
    return insert_user(settings, email, password, role.value_or("user"));
}

// The role is fixed, so someone signing up can't choose it. Account and session are separate
// steps: if open_session fails, the account stays and can be used through sign_in.
Result<Session> ApiEngine::sign_up(const std::string& email, const std::string& password) {
    const SignIn settings = QV_TRY(require_sign_in());
    if (settings.sign_up == SignUp::Nobody) return std::unexpected(auth_error(ApiReason::SignUpClosed));
    const User user = QV_TRY(insert_user(settings, email, password, "user"));
    return open_session(user, settings.session_days);
}

// Counts the try first, then waits for a hashing turn, reads the account, checks the password and
// opens the session. Each early return must either leave the try counted, when the credentials
// were wrong, or undo it, when they were never judged.
Result<Session> ApiEngine::sign_in(const std::string& email, const std::string& password) {
    const SignIn settings = QV_TRY(require_sign_in());
    auto cleaned = clean_email(email);
    // An email that can't be cleaned gets the same answer as a wrong password, and no try is
    // counted since there is no key to count it under.
    if (!cleaned) return std::unexpected(auth_error(ApiReason::WrongCredentials));
    if (!tries_.begin_try(*cleaned)) return std::unexpected(auth_error(ApiReason::TooManyTries));
    auto turn = password_turn();
    if (!turn) {
        // The password was never checked, so a busy server must not use up the caller's tries.
        tries_.undo_try(*cleaned);
        return std::unexpected(turn.error());
    }
    std::optional<std::pair<User, std::string>> account;
    {
        // The lock lasts for this block only; the password check after it is slow and must run
        // without it.
        std::lock_guard lock(connection_mutex_);
        auto read = [&]() -> Status {
            auto st = QV_TRY(connection_.prepare(std::string("SELECT ") + kUserColumns +
                                                 ", \"password\" FROM \"_users\" WHERE \"email\" = ?1"));
            QV_TRY(st.bind(1, *cleaned));
            // Column 5 is the password hash, right after the five of kUserColumns. It stays beside
            // the User and never becomes part of it.
            if (QV_TRY(st.step())) account.emplace(user_from_row(st), st.column_text(5));
            return ok();
        }();
        if (!read) {
            tries_.undo_try(*cleaned);
            return std::unexpected(store(read.error()));
        }
    }
    // The try was counted as wrong when it began; a right password forgets them all.
    if (!account) {
        (void)password_matches(standby_hash(), password);  // the same work as a wrong password
        // The same error as for a wrong password, so the answer doesn't tell whether the email has
        // an account.
        return std::unexpected(auth_error(ApiReason::WrongCredentials));
    }
    if (!password_matches(account->second, password)) return std::unexpected(auth_error(ApiReason::WrongCredentials));
    tries_.forget_tries(*cleaned);
    User user = account->first;
    const std::string now = now_text();
    {
        // The block ends before open_session is called, because that method takes the same lock
        // itself.
        std::lock_guard lock(connection_mutex_);
        auto updated = [&]() -> Status {
            auto st = QV_TRY(connection_.prepare("UPDATE \"_users\" SET \"last_sign_in\" = ?1 WHERE \"id\" = ?2"));
            QV_TRY(st.bind_all(now, user.id));
            QV_TRY(st.run());
            return ok();
        }();
        if (!updated) return std::unexpected(store(updated.error()));
    }
    // Set by hand so that the returned session shows the new time without reading the row again.
    user.last_sign_in = now;
    return open_session(user, settings.session_days);
}

// Asks for no password and counts no try, so the right to do this must be settled before the call.
// last_sign_in stays as it was.
Result<Session> ApiEngine::sign_in_as(const std::string& who) {
    const SignIn settings = QV_TRY(require_sign_in());
    User user;
    {
        std::lock_guard lock(connection_mutex_);
        user = QV_TRY(lookup(connection_, who));
    }
    return open_session(user, settings.session_days);
}

// Takes the connection lock itself, so callers must have released it.
Result<Session> ApiEngine::open_session(const User& user, std::uint32_t days) {
    auto token = random_token(32);
    if (!token) return std::unexpected(no_randomness());
    // The plain token leaves only in this returned Session. The table gets its hash, so every
    // later look-up has to hash the token it is given first.
    Session session{user, *token, expiry_after(days)};
    const std::string now = now_text();
    std::lock_guard lock(connection_mutex_);
    auto opened = [&]() -> Status {
        // Each new session also sweeps out the expired ones of all users. The <= here is the
        // counterpart of the > in user_for_session: a session whose expiry equals the current time
        // is over for both.
        auto expired = QV_TRY(connection_.prepare("DELETE FROM \"_sessions\" WHERE \"expires\" <= ?1"));
        QV_TRY(expired.bind(1, now));
        QV_TRY(expired.run());
        auto st = QV_TRY(connection_.prepare(
            "INSERT INTO \"_sessions\" (\"token\", \"user\", \"created\", \"expires\") VALUES (?1, ?2, ?3, ?4)"));
        QV_TRY(st.bind_all(token_hash(session.token), user.id, now, session.expires));
        QV_TRY(st.run());
        return ok();
    }();
    if (!opened) return std::unexpected(store(opened.error()));
    return session;
}

// Has three outcomes: no user when sign-in is off or no token came, the SignedOut error when a
// token matches no live session, and otherwise the user. Callers rely on the difference between
// the first two.
Result<std::optional<User>> ApiEngine::user_for_session(const std::optional<std::string>& token) {
    if (!sign_in_settings() || !token) return std::optional<User>();
    // A read: every request with a token asks it, so it must not queue behind writes.
    auto found = with_reader([&](base::Connection& db, const Definition&) -> Result<std::optional<User>> {
        // The columns are spelled out with their table but must keep the order of kUserColumns for
        // user_from_row. Joining the account each time means a new role counts from the next
        // request on.
        auto st = QV_TRY(db.prepare(
            "SELECT u.\"id\", u.\"email\", u.\"role\", u.\"created\", u.\"last_sign_in\" FROM \"_sessions\" s JOIN "
            "\"_users\" u ON u.\"id\" = s.\"user\" WHERE s.\"token\" = ?1 AND s.\"expires\" > ?2"));
        QV_TRY(st.bind_all(token_hash(*token), now_text()));
        if (!QV_TRY(st.step())) return std::optional<User>();
        return std::optional<User>(user_from_row(st));
    });
    if (!found) return std::unexpected(store(found.error()));
    if (!*found) return std::unexpected(auth_error(ApiReason::SignedOut));
    return *found;
}

// Returns how many rows went, and 0 for an unknown token is a success.
Result<std::int64_t> ApiEngine::end_session(const std::string& token) {
    std::lock_guard lock(connection_mutex_);
    auto ended = [&]() -> Result<std::int64_t> {
        auto st = QV_TRY(connection_.prepare("DELETE FROM \"_sessions\" WHERE \"token\" = ?1"));
        QV_TRY(st.bind(1, token_hash(token)));
        return st.run();
    }();
    // Raised whenever the delete succeeded, even if it matched no row.
    if (ended) change_signal_.raise();
    return stored(std::move(ended));
}

// Wants both a live session and the current password. Afterwards the session that made the change
// goes on, while the user's others end.
Result<void> ApiEngine::change_own_password(const std::optional<std::string>& token, const std::string& current,
                                            const std::string& fresh) {
    const SignIn settings = QV_TRY(require_sign_in());
    auto who = QV_TRY(user_for_session(token));
    // Also covers a missing token, for which user_for_session answers no user. The token is
    // therefore known to be set where it is dereferenced at the end.
    if (!who) return std::unexpected(auth_error(ApiReason::SignedOut));
    // Checked before the try is counted, so a new password that is too short costs nothing.
    if (auto p = password_problem(fresh, settings.password_min)) return std::unexpected(account_refused({{"new", *p}}));
    // Uses the same limiter as sign_in, keyed by email, so wrong guesses here and there add up.
    if (!tries_.begin_try(who->email)) return std::unexpected(auth_error(ApiReason::TooManyTries));
    std::string hash;
    {
        std::lock_guard lock(connection_mutex_);
        auto read = [&]() -> Status {
            auto st = QV_TRY(connection_.prepare("SELECT \"password\" FROM \"_users\" WHERE \"id\" = ?1"));
            QV_TRY(st.bind(1, who->id));
            if (QV_TRY(st.step())) hash = st.column_text(0);
            return ok();
        }();
        if (!read) {
            tries_.undo_try(who->email);
            return std::unexpected(store(read.error()));
        }
    }
    // This one turn covers both Argon2 runs, the check of the current password and the hash of the
    // new one.
    auto turn = password_turn();
    if (!turn) {
        tries_.undo_try(who->email);
        return std::unexpected(turn.error());
    }
    // The try stays counted here, as this is the wrong guess the limiter is meant to count.
    if (!password_matches(hash, current)) return std::unexpected(auth_error(ApiReason::WrongCredentials));
    // Takes back only this try. sign_in forgets them all on a right password, but here earlier
    // wrong ones remain.
    tries_.undo_try(who->email);
    auto fresh_hash = hash_password(fresh);
    if (!fresh_hash) return std::unexpected(auth_error(ApiReason::Hashing, fresh_hash.error().message));
    std::lock_guard lock(connection_mutex_);
    auto changed = [&]() -> Status {
        auto st =
            QV_TRY(connection_.prepare("UPDATE \"_users\" SET \"password\" = ?1, \"updated\" = ?2 WHERE \"id\" = ?3"));
        QV_TRY(st.bind_all(*fresh_hash, now_text(), who->id));
        QV_TRY(st.run());
        // Compares hashes, since the table holds no plain tokens; the <> spares the caller's own
        // session.
        auto others = QV_TRY(connection_.prepare("DELETE FROM \"_sessions\" WHERE \"user\" = ?1 AND \"token\" <> ?2"));
        QV_TRY(others.bind_all(who->id, token_hash(*token)));
        QV_TRY(others.run());
        return ok();
    }();
    if (!changed) return std::unexpected(store(changed.error()));
    change_signal_.raise();
    return {};
}

// Needs no current password and ends every session of the account, unlike change_own_password,
// which spares one.
Result<User> ApiEngine::set_user_password(const std::string& who, const std::string& password) {
    const SignIn settings = QV_TRY(require_sign_in());
    if (auto p = password_problem(password, settings.password_min))
        return std::unexpected(account_refused({{"password", *p}}));
    User user;
    {
        // The lock is given up between this look-up and the update so that hashing can run without
        // it. The writes then go by the id found here.
        std::lock_guard lock(connection_mutex_);
        user = QV_TRY(lookup(connection_, who));
    }
    const WorkGate::Turn turn = QV_TRY(password_turn());
    auto hash = hash_password(password);
    if (!hash) return std::unexpected(auth_error(ApiReason::Hashing, hash.error().message));
    std::lock_guard lock(connection_mutex_);
    auto changed = [&]() -> Status {
        auto st =
            QV_TRY(connection_.prepare("UPDATE \"_users\" SET \"password\" = ?1, \"updated\" = ?2 WHERE \"id\" = ?3"));
        QV_TRY(st.bind_all(*hash, now_text(), user.id));
        QV_TRY(st.run());
        auto sessions = QV_TRY(connection_.prepare("DELETE FROM \"_sessions\" WHERE \"user\" = ?1"));
        QV_TRY(sessions.bind(1, user.id));
        QV_TRY(sessions.run());
        return ok();
    }();
    if (!changed) return std::unexpected(store(changed.error()));
    change_signal_.raise();
    // Clears earlier wrong tries, so someone who had run out of them can use the new password at
    // once. The connection lock is still held, which is the permitted order of the two locks.
    tries_.forget_tries(user.email);
    return user;
}

// Nothing is hashed here, so one lock spans the look-up and the update and no other holder of it
// can change the account in between. Sessions stay open and carry the new role from their next
// request.
Result<User> ApiEngine::set_user_role(const std::string& who, const std::string& role) {
    if (auto p = role_problem(role)) return std::unexpected(account_refused({{"role", *p}}));
    std::lock_guard lock(connection_mutex_);
    User user = QV_TRY(lookup(connection_, who));
    auto changed = [&]() -> Status {
        auto st =
            QV_TRY(connection_.prepare("UPDATE \"_users\" SET \"role\" = ?1, \"updated\" = ?2 WHERE \"id\" = ?3"));
        QV_TRY(st.bind_all(role, now_text(), user.id));
        QV_TRY(st.run());
        return ok();
    }();
    if (!changed) return std::unexpected(store(changed.error()));
    change_signal_.raise();
    user.role = role;
    return user;
}

Result<User> ApiEngine::delete_user(const std::string& who) {
    std::lock_guard lock(connection_mutex_);
    User user = QV_TRY(lookup(connection_, who));
    auto removed = [&]() -> Status {
        // Sessions go first, so a failure between the two deletes leaves an account without
        // sessions rather than sessions without their account.
        auto sessions = QV_TRY(connection_.prepare("DELETE FROM \"_sessions\" WHERE \"user\" = ?1"));
        QV_TRY(sessions.bind(1, user.id));
        QV_TRY(sessions.run());
        auto row = QV_TRY(connection_.prepare("DELETE FROM \"_users\" WHERE \"id\" = ?1"));
        QV_TRY(row.bind(1, user.id));
        QV_TRY(row.run());
        return ok();
    }();
    if (!removed) return std::unexpected(store(removed.error()));
    change_signal_.raise();
    // The account as it was read before the delete, so the caller can still name who was removed.
    return user;
}

}  // namespace quorvane::api
