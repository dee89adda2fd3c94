#pragma once
// Who may read, add to, change and delete a collection's records: the rule
// words of a collection's access block, their written forms, and the
// judgement of one caller for one operation.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/base/error.hpp"

namespace quorvane::api {

struct Collection;

struct Rule {
    enum class Kind { Anyone, SignedIn, Owner, Nobody, Role };
    Kind kind = Kind::Nobody;
    std::string role;  // Role only
    bool operator==(const Rule&) const = default;
};

using RuleList = std::vector<Rule>;

struct Access {
    std::optional<RuleList> read;
    std::optional<RuleList> create;
    std::optional<RuleList> update;
    std::optional<RuleList> del;  // "delete"
    bool operator==(const Access&) const = default;
};

enum class AccessOp { Read, Create, Update, Delete };

// "read", "create", "update", "delete": the keys of an access block.
const char* access_op_word(AccessOp op);
// "read", "add to", "change", "delete from": how refusals say it.
const char* access_op_verb(AccessOp op);
const std::optional<RuleList>& rules_of(const Access& access, AccessOp op);

// A signed-in account as the access rules and the answers see it.
struct User {
    std::string id;
    std::string email;
    std::string role;
    std::string created;
    std::optional<std::string> last_sign_in;
};

struct Caller {
    enum class Kind { Admin, Anonymous, SignedIn };
    Kind kind = Kind::Anonymous;
    User user;  // SignedIn only

    static Caller admin() { return Caller{Kind::Admin, {}}; }
    static Caller anonymous() { return Caller{Kind::Anonymous, {}}; }
    static Caller signed_in(User user) { return Caller{Kind::SignedIn, std::move(user)}; }
};

struct RuleVerdict {
    enum class Kind { Pass, OwnerOnly, SignInFirst, NotAllowed };
    Kind kind = Kind::Pass;
    std::string owner;    // OwnerOnly: the caller's user id
    std::string message;  // SignInFirst, NotAllowed
};

Result<Rule> parse_rule(std::string_view word);
std::string rule_text(const Rule& rule);
Result<RuleList> read_rule_list(const nlohmann::ordered_json& value);
nlohmann::ordered_json write_rule_list(const RuleList& rules);

// An access block from JSON (an object of the four keys; a null key is not
// given). The text is the reader's refusal.
Result<Access> access_from_json(const nlohmann::ordered_json& value);
nlohmann::ordered_json access_to_json(const Access& access);

RuleVerdict access_rules_for(const Collection& collection, AccessOp op, const Caller& caller);

}  // namespace quorvane::api
