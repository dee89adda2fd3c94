/*
 * Keeps the user's 18+ confirmation as a small JSON file in the user folder. Saving writes the
 * current time with statement number 1, reading gives that time back while the stored statement is
 * 1, and withdrawing unlinks the file. The three share one path helper, which makes the folder
 * before the path is used. Text that does not parse as a confirmation reads as no confirmation,
 * not as an error.
 */
#include "quorvane/server/images/adult.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "image_files.hpp"
#include "quorvane/base/file_io.hpp"
#include "quorvane/base/json.hpp"
#include "quorvane/server/images/http_client.hpp"

namespace quorvane::server {

std::optional<Confirmation> read_confirmation(std::string_view text) {
    static constexpr std::array<std::string_view, 2> kMembers{"confirmed_at", "statement"};
    auto value = base::parse_json_record(text, kMembers, "struct Confirmation");
    if (!value || !value->is_object()) return std::nullopt;
    auto at = value->find("confirmed_at");
    auto statement = value->find("statement");
    if (at == value->end() || statement == value->end()) return std::nullopt;
    // Both must be unsigned JSON integers: a negative, a fraction or a number in quotes makes the
    // whole record count as absent.
    if (!at->is_number_unsigned() || !statement->is_number_unsigned()) return std::nullopt;
    const auto number = statement->get<std::uint64_t>();
    // Has to come before the narrowing cast below: 4294967297 would otherwise wrap to 1 and pass
    // for the accepted statement.
    if (number > 0xFFFFFFFFull) return std::nullopt;
    return Confirmation{at->get<std::uint64_t>(), static_cast<std::uint32_t>(number)};
}

std::string confirmation_text(const Confirmation& c) {
    return "{\n  \"confirmed_at\": " + std::to_string(c.confirmed_at) +
           ",\n  \"statement\": " + std::to_string(c.statement) + "\n}";
}

Result<std::filesystem::path> adult_confirmation_file() {
    auto path = QV_TRY(images::user_file("adult-confirmation.json"));
    QV_TRY(base::ensure_private_dir(path.parent_path()));
    return path;
}

Result<std::optional<std::uint64_t>> read_adult_confirmation() {
    auto path = QV_TRY(adult_confirmation_file());
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return std::optional<std::uint64_t>();
    auto text = QV_TRY(base::read_file(path));
    auto confirmation = read_confirmation(text);
    if (!confirmation || confirmation->statement != 1) return std::optional<std::uint64_t>();
    return std::optional<std::uint64_t>(confirmation->confirmed_at);
}

Result<Confirmation> save_adult_confirmation() {
    Confirmation confirmation{unix_seconds_now(), 1};
    auto path = QV_TRY(adult_confirmation_file());
    QV_TRY(base::write_file_atomic(path, confirmation_text(confirmation), base::FileMode::keep_or(0600)));
    return confirmation;
}

Result<bool> remove_adult_confirmation() {
    auto path = QV_TRY(adult_confirmation_file());
    std::error_code ec;
    // Nothing on record is not a failure; the caller tells it from a removal by the false.
    if (!std::filesystem::exists(path, ec)) return false;
    // unlink, not remove: a folder in the file's place is an error, never emptied away.
    if (::unlink(path.c_str()) != 0)
        return fail(Error::Kind::Io, "Remove " + path.string() + ": " + std::strerror(errno));
    return true;
}

}  // namespace quorvane::server
