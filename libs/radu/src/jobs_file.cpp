/*
 * Reads, checks and writes the jobs registry, as TOML on disk and as JSON for the API. Loading
 * runs from read_jobs_text through jobs_from_text, which parses the text and passes each job to
 * validate_job. The parsers settle types and unknown keys, while validate_job settles meaning, so
 * a caller that uses a parser directly must validate as well. Saving goes the other way: validate,
 * build the whole text, write a temporary file beside the target and rename it over the target.
 * Errors travel as Result values, wrapped with the path or step they belong to.
 */
#include "quorvane/radu/jobs_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

#include <nlohmann/json.hpp>
#include <toml++/toml.h>

#include "json_read.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/radu/cron.hpp"

namespace quorvane::radu {
namespace {

// Both readers accept exactly these keys, and the error text lists them in this order. A new job
// field needs an entry here, a branch in job_from_toml and job_from_json_text, and a line in
// jobs_to_toml and job_to_json.
constexpr std::array<std::string_view, 7> kJobKeys = {"cmd", "cron", "tz", "workdir", "env", "timeout_secs", "overlap"};

std::string unknown_field(std::string_view key) {
    std::string out = "unknown field `" + std::string(key) + "`, expected one of ";
    for (size_t i = 0; i < kJobKeys.size(); ++i) {
        if (i) out += ", ";
        out += "`" + std::string(kJobKeys[i]) + "`";
    }
    return out;
}

bool is_job_key(std::string_view key) {
    for (auto k : kJobKeys)
        if (k == key) return true;
    return false;
}

std::string unknown_zone(std::string_view value) {
    return "unknown variant `" + std::string(value) + "`, expected `local` or `utc`";
}

// ---- TOML reading -------------------------------------------------------

std::string toml_kind(const toml::node& n) {
    switch (n.type()) {
        // The dereferences here and in the integer case rely on the type the switch has just
        // matched.
        case toml::node_type::string: return "string \"" + std::string(*n.value<std::string_view>()) + "\"";
        case toml::node_type::integer: return "integer `" + std::to_string(*n.value<int64_t>()) + "`";
        case toml::node_type::floating_point: return "floating point";
        case toml::node_type::boolean: return "boolean";
        case toml::node_type::date: return "local date";
        case toml::node_type::time: return "local time";
        case toml::node_type::date_time: return "datetime";
        case toml::node_type::table: return "table";
        case toml::node_type::array: return "array";
        default: return "value";
    }
}

std::string at(const toml::node& n) {
    const auto& b = n.source().begin;
    return " at line " + std::to_string(b.line) + ", column " + std::to_string(b.column);
}

std::unexpected<Error> toml_type_error(const toml::node& n, std::string_view key, std::string_view expected) {
    return fail(Error::Kind::Other, "invalid type: " + toml_kind(n) + ", expected " + std::string(expected) +
                                        " for key `" + std::string(key) + "`" + at(n));
}

Result<std::string> toml_string(const toml::node& n, std::string_view key) {
    // Values are not converted: `cmd = 5` is a type error, not the text "5".
    if (auto v = n.value<std::string>(); v && n.is_string()) return *v;
    return toml_type_error(n, key, "a string");
}

Result<Job> job_from_toml(const std::string& name, const toml::node& node) {
    const toml::table* t = node.as_table();
    if (!t) return toml_type_error(node, "jobs." + name, "struct Job");
    Job job;
    bool has_cmd = false;
    // Walks the keys that are present instead of asking for the known ones, so a misspelt key is
    // reported and not silently ignored.
    for (const auto& [k, v] : *t) {
        std::string key(k.str());
        std::string full = "jobs." + name + "." + key;
        if (!is_job_key(key))
            return fail(Error::Kind::Other, unknown_field(key) + " for key `jobs." + name + "`" + at(v));
        if (key == "cmd") {
            job.cmd = QV_TRY(toml_string(v, full));
            // Tracks that the key was there at all, so a missing cmd gets its own message; a
            // present but blank one is left to validate_job.
            has_cmd = true;
        } else if (key == "cron") {
            job.cron = QV_TRY(toml_string(v, full));
        } else if (key == "tz") {
            std::string z = QV_TRY(toml_string(v, full));
            if (z == "local")
                job.tz = Zone::Local;
            else if (z == "utc")
                job.tz = Zone::Utc;
            else
                return fail(Error::Kind::Other, unknown_zone(z) + " for key `" + full + "`" + at(v));
        } else if (key == "workdir") {
            job.workdir = QV_TRY(toml_string(v, full));
        } else if (key == "env") {
            const toml::table* env = v.as_table();
            if (!env) return toml_type_error(v, full, "a map");
            for (const auto& [ek, ev] : *env) {
                job.env[std::string(ek.str())] = QV_TRY(toml_string(ev, full + "." + std::string(ek.str())));
            }
        } else if (key == "timeout_secs") {
            if (!v.is_integer()) return toml_type_error(v, full, "u64");
            int64_t secs = *v.value<int64_t>();
            // TOML integers are signed, so this has to be caught before the cast, which would turn
            // -1 into 18446744073709551615 seconds.
            if (secs < 0) {
                return fail(Error::Kind::Other, "invalid value: integer `" + std::to_string(secs) +
                                                    "`, expected u64 for key `" + full + "`" + at(v));
            }
            job.timeout_secs = static_cast<uint64_t>(secs);
        } else if (key == "overlap") {
            // Any string passes here; validate_job narrows it to "skip" or "allow".
            job.overlap = QV_TRY(toml_string(v, full));
        }
    }
    if (!has_cmd) return fail(Error::Kind::Other, "missing field `cmd` for key `jobs." + name + "`" + at(node));
    return job;
}

// ---- TOML writing -------------------------------------------------------

std::string toml_quote(std::string_view s) {
    std::string out = "\"";
    // Works byte by byte. Bytes from 0x80 up are copied unchanged, so UTF-8 text stays as it is
    // and only quotes, backslashes and control characters are escaped.
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04X", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += "\"";
    return out;
}

std::string toml_key(std::string_view key) {
    // A key that is empty or has other characters must be quoted. Left bare, `a.b` would be read
    // as a table `a` holding `b`, not as one job named `a.b`.
    bool bare = !key.empty();
    for (unsigned char c : key) {
        if (!(std::isalnum(c) || c == '_' || c == '-')) bare = false;
    }
    return bare ? std::string(key) : toml_quote(key);
}

// ---- file work ----------------------------------------------------------

std::string sys_error(int err) { return std::strerror(err) + std::string(" (os error ") + std::to_string(err) + ")"; }

Result<std::string> read_whole_file(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(Error::Kind::Other, sys_error(errno));
    std::string text;
    char buf[65536];
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        // A signal that arrives during the read is no failure; the same read is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // errno is saved first because close may overwrite it.
            int err = errno;
            ::close(fd);
            return fail(Error::Kind::Other, sys_error(err));
        }
        if (n == 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return text;
}

// The owner and permission bits a rewritten file keeps from the file it replaces.
struct KeptAccess {
    uid_t uid;
    gid_t gid;
    mode_t mode;
};

// Writes a new file (a stale one of that name is removed first, so neither its
// mode nor a link planted there is taken over). With `keep`, the file gets
// that owner and mode before any content is written; else it is the
// owner's alone (0600): a job's `env` may hold a secret.
Status write_whole_file(const std::filesystem::path& path, std::string_view text,
                        const std::optional<KeptAccess>& keep) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(Error::Kind::Other, sys_error(errno));
    // O_EXCL makes the open fail if the name has come back since the unlink, even as a link. The
    // mode is 0600 also when `keep` is given, so nobody else can open the file before its final
    // mode is set.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return fail(Error::Kind::Other, sys_error(errno));
    if (keep) {
        // The owner first: changing it may clear set-id bits that the mode then restores.
        struct stat st {};
        bool ok = ::fstat(fd, &st) == 0;
        // Skipped when the new file already has the right owner and group. Giving a file to
        // another user needs privileges; without them the save fails here, and the old file stays
        // in place with its owner.
        if (ok && (st.st_uid != keep->uid || st.st_gid != keep->gid)) ok = ::fchown(fd, keep->uid, keep->gid) == 0;
        ok = ok && ::fchmod(fd, keep->mode) == 0;
        if (!ok) {
            int err = errno;
            ::close(fd);
            ::unlink(path.c_str());
            return fail(Error::Kind::Other, "keeping the owner and mode of the file it replaces: " + sys_error(err));
        }
    }
    size_t done = 0;
    while (done < text.size()) {
        // write may take only part of the text, so `done` moves on by what was accepted and the
        // loop continues from there.
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A return of zero sets no errno, so EIO stands in for it.
            int err = n < 0 ? errno : EIO;
            ::close(fd);
            return fail(Error::Kind::Other, sys_error(err));
        }
        done += static_cast<size_t>(n);
    }
    // The content has to reach the disk before save_jobs renames the file into place; otherwise a
    // crash could leave the jobs file's name on a file with missing content.
    if (::fsync(fd) != 0) {
        int err = errno;
        ::close(fd);
        return fail(Error::Kind::Other, sys_error(err));
    }
    if (::close(fd) != 0) return fail(Error::Kind::Other, sys_error(errno));
    return {};
}

}  // namespace

Status validate_job(const std::string& name, const Job& job) {
    // Trimming is only for this test: a name of blanks is refused, but a name with blanks around
    // it is kept as given.
    if (base::trim_unicode_whitespace(name).empty()) return fail(Error::Kind::Other, "job name is empty");
    // A name goes into log lines, tables and terminals as it is.
    if (base::escape_control_chars(name) != name)
        return fail(Error::Kind::Other, "job name holds a control character: " + base::escape_control_chars(name));
    if (base::trim_unicode_whitespace(job.cmd).empty())
        return fail(Error::Kind::Other, "job '" + name + "': cmd is empty");
    if (job.cron) {
        // Only whether the expression parses matters here; the schedule itself is dropped.
        auto parsed = CronSchedule::parse(*job.cron);
        if (!parsed)
            return fail(Error::Kind::Other,
                        "job '" + name + "': invalid cron '" + *job.cron + "': " + parsed.error().message);
    }
    if (job.overlap != "skip" && job.overlap != "allow") {
        return fail(Error::Kind::Other,
                    "job '" + name + "': overlap must be \"skip\" or \"allow\", got \"" + job.overlap + "\"");
    }
    return {};
}

Result<JobRegistry> parse_jobs_toml(std::string_view text) {
    toml::table doc;
    try {
        // toml++ reports syntax errors by throwing; the catch turns them into a Result, so callers
        // have one way to handle failure.
        doc = toml::parse(text);
    } catch (const toml::parse_error& e) {
        const auto& b = e.source().begin;
        return fail(Error::Kind::Other, std::string(e.description()) + " at line " + std::to_string(b.line) +
                                            ", column " + std::to_string(b.column));
    }
    JobRegistry jobs;
    const toml::node* jobs_node = doc.get("jobs");
    // A document without a `jobs` table is a valid, empty registry. Other top-level keys are not
    // looked at.
    if (!jobs_node) return jobs;
    const toml::table* table = jobs_node->as_table();
    if (!table) return toml_type_error(*jobs_node, "jobs", "a map of jobs");
    for (const auto& [k, v] : *table) {
        std::string name(k.str());
        // The first bad job ends the reading with its error; the jobs read before it are not
        // returned.
        jobs[name] = QV_TRY(job_from_toml(name, v));
    }
    return jobs;
}

// An empty optional means there is no file, while an empty string means a file with nothing in it.
// A file that is there but cannot be read is an error, not an empty registry.
Result<std::optional<std::string>> read_jobs_text(const std::filesystem::path& path) {
    std::error_code ec;
    (void)std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(path, ec)) return std::optional<std::string>{};
    auto read = read_whole_file(path);
    if (!read) return std::unexpected(read.error().wrapped("reading config " + path.string()));
    return std::optional<std::string>(std::move(*read));
}

Result<JobRegistry> jobs_from_text(const std::filesystem::path& path, const std::optional<std::string>& text) {
    if (!text) return JobRegistry{};
    // Checked ahead of the parser so that bad bytes are reported as a reading problem, not as a
    // syntax error.
    if (!base::is_valid_utf8(*text))
        return fail(radu_error("stream did not contain valid UTF-8").wrapped("reading config " + path.string()));
    auto parsed = parse_jobs_toml(*text);
    if (!parsed) return std::unexpected(parsed.error().wrapped("parsing " + path.string()));
    // One invalid job rejects the whole file, so a registry that comes from here holds only jobs
    // that passed.
    for (const auto& [name, job] : *parsed) QV_TRY(validate_job(name, job));
    return std::move(*parsed);
}

Result<JobRegistry> load_jobs(const std::filesystem::path& path) {
    // run_daemon makes these two calls itself because it also keeps the text.
    return jobs_from_text(path, QV_TRY(read_jobs_text(path)));
}

Result<std::string> jobs_to_toml(const JobRegistry& jobs) {
    // The text is built from the registry alone, so comments and layout from an earlier file are
    // not carried over. The header is written even with no jobs.
    std::string out = "[jobs]\n";
    for (const auto& [name, job] : jobs) {
        out += "\n[jobs." + toml_key(name) + "]\n";
        out += "cmd = " + toml_quote(job.cmd) + "\n";
        if (job.cron) out += "cron = " + toml_quote(*job.cron) + "\n";
        // The local zone is written as no key at all; on reading, a missing `tz` leaves the value
        // a new Job starts with.
        if (job.tz == Zone::Utc) out += "tz = \"utc\"\n";
        if (job.workdir) out += "workdir = " + toml_quote(*job.workdir) + "\n";
        if (!job.env.empty()) {
            // An inline table has to stay on one line, which holds because toml_quote writes a
            // line break in a value as `\n`. Two entries give `env = { A = "1", "b.c" = "2" }`.
            out += "env = { ";
            bool first = true;
            for (const auto& [k, v] : job.env) {
                if (!first) out += ", ";
                first = false;
                out += toml_key(k) + " = " + toml_quote(v);
            }
            out += " }\n";
        }
        if (job.timeout_secs) {
            // TOML integers end at 9223372036854775807, but the JSON reader accepts larger
            // unsigned values. Failing here keeps such a number out of a file that could not be
            // read back.
            if (*job.timeout_secs > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
                return std::unexpected(
                    radu_error("out-of-range value for i64 type: " + std::to_string(*job.timeout_secs))
                        .wrapped("serializing jobs registry"));
            }
            out += "timeout_secs = " + std::to_string(*job.timeout_secs) + "\n";
        }
        out += "overlap = " + toml_quote(job.overlap) + "\n";
    }
    return out;
}

Status save_jobs(const std::filesystem::path& jobs_path, const JobRegistry& jobs) {
    // All checks and the text come before any work on disk, so a bad job leaves the present file
    // untouched.
    for (const auto& [name, job] : jobs) QV_TRY(validate_job(name, job));
    std::string text = QV_TRY(jobs_to_toml(jobs));
    // A jobs file kept elsewhere (a dotfiles folder) and linked into place
    // stays linked: the file the link names is the one rewritten.
    std::filesystem::path path = jobs_path;
    // rename replaces a link itself and not the file behind it, so the link has to be resolved
    // first. If that fails, the given path is used as it is.
    if (std::error_code ec; std::filesystem::is_symlink(jobs_path, ec)) {
        auto named = std::filesystem::weakly_canonical(jobs_path, ec);
        if (!ec) path = std::move(named);
    }

    std::filesystem::path parent = path.parent_path();
    // A bare file name has an empty parent, and there is no directory to create for it.
    if (!parent.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(parent, ec);
        if (ec) return fail(radu_error(ec.message()).wrapped("creating " + parent.string()));
    }
    // The file may hold secrets in `env`: its rewrite keeps the owner and mode the user gave it.
    std::optional<KeptAccess> keep;
    if (struct stat st{}; ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        // The mask drops the file type and keeps the permission, set-id and sticky bits: 0100640
        // becomes 0640. With no regular file there, `keep` stays empty and the new file gets 0600.
        keep = KeptAccess{st.st_uid, st.st_gid, static_cast<mode_t>(st.st_mode & 07777)};
    }
    std::filesystem::path tmp = path;
    // `jobs.toml` gives `jobs.toml.tmp` in the same directory. It must stay there, because rename
    // cannot move a file between file systems.
    tmp.replace_extension("toml.tmp");
    if (auto st = write_whole_file(tmp, text, keep); !st) {
        return std::unexpected(st.error().wrapped("writing " + tmp.string()));
    }
    // The swap is a single step: a reader opening the path gets the whole old file or the whole
    // new one.
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        return fail(radu_error(sys_error(errno)).wrapped("replacing " + path.string()));
    }
    return {};
}

// Adds to the object it is given instead of starting a new one, so api_jobs can put the name
// before these keys and the run data after them. Unset fields are left out, not written as null.
void job_to_json(const Job& job, nlohmann::ordered_json& out) {
    out["cmd"] = job.cmd;
    if (job.cron) out["cron"] = *job.cron;
    if (job.tz == Zone::Utc) out["tz"] = "utc";
    if (job.workdir) out["workdir"] = *job.workdir;
    if (!job.env.empty()) {
        nlohmann::ordered_json env = nlohmann::ordered_json::object();
        for (const auto& [k, v] : job.env) env[k] = v;
        out["env"] = std::move(env);
    }
    if (job.timeout_secs) out["timeout_secs"] = *job.timeout_secs;
    out["overlap"] = job.overlap;
}

Result<Job> job_from_json_text(std::string_view text) {
    auto data = [](std::string msg) { return fail(Error::Kind::InvalidInput, std::move(msg)); };
    auto parsed = read_json_record(text);
    if (!parsed) return std::unexpected(std::move(parsed).error());
    const nlohmann::json& v = *parsed;
    if (!v.is_object()) return data("invalid type: " + json_kind(v) + ", expected struct Job");
    // Unknown keys are refused before any value is read, so a misspelt `cmd` is reported as
    // unknown and not as missing.
    for (const auto& [key, _] : v.items()) {
        if (!is_job_key(key)) return data(unknown_field(key));
    }

    auto type_error = [&](const nlohmann::json& x, std::string_view expected) {
        return data("invalid type: " + json_kind(x) + ", expected " + std::string(expected));
    };
    Job job;
    auto cmd = v.find("cmd");
    if (cmd == v.end()) return data("missing field `cmd`");
    if (!cmd->is_string()) return type_error(*cmd, "a string");
    job.cmd = cmd->get<std::string>();

    // null counts as absent for cron, workdir and timeout_secs. For tz, env and overlap it is a
    // type error, as those fields have no unset state here.
    if (auto it = v.find("cron"); it != v.end() && !it->is_null()) {
        if (!it->is_string()) return type_error(*it, "a string");
        job.cron = it->get<std::string>();
    }
    if (auto it = v.find("tz"); it != v.end()) {
        if (!it->is_string()) return type_error(*it, "`local` or `utc`");
        auto z = it->get<std::string>();
        if (z == "local")
            job.tz = Zone::Local;
        else if (z == "utc")
            job.tz = Zone::Utc;
        else
            return data(unknown_zone(z));
    }
    if (auto it = v.find("workdir"); it != v.end() && !it->is_null()) {
        if (!it->is_string()) return type_error(*it, "a string");
        job.workdir = it->get<std::string>();
    }
    if (auto it = v.find("env"); it != v.end()) {
        if (!it->is_object()) return type_error(*it, "a map");
        for (const auto& [k, ev] : it->items()) {
            if (!ev.is_string()) return type_error(ev, "a string");
            job.env[k] = ev.get<std::string>();
        }
    }
    if (auto it = v.find("timeout_secs"); it != v.end() && !it->is_null()) {
        // The unsigned test has to come first, since is_number_integer is true for unsigned
        // numbers too. So 30 is stored, -5 gets the invalid value message and 1.5 the type error.
        if (it->is_number_unsigned()) {
            job.timeout_secs = it->get<uint64_t>();
        } else if (it->is_number_integer()) {
            return data("invalid value: integer `" + it->dump() + "`, expected u64");
        } else {
            return type_error(*it, "u64");
        }
    }
    if (auto it = v.find("overlap"); it != v.end()) {
        if (!it->is_string()) return type_error(*it, "a string");
        job.overlap = it->get<std::string>();
    }
    // Only the shape has been checked: the cron text, a blank cmd and the overlap word still need
    // validate_job, which api_put_job calls next.
    return job;
}

}  // namespace quorvane::radu
