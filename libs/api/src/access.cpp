/*
 * Turns access rules from JSON into RuleList values and back, and decides from them what a caller
 * may do with a collection. Reading runs from access_from_json through read_rule_list to
 * parse_rule; writing runs from access_to_json through write_rule_list to rule_text, so a word
 * added on one side needs its twin on the other. access_rules_for then judges one operation for
 * one caller. It never looks at a record: for an owner rule it hands back the caller's id, and the
 * comparison with the record's owner is left to whoever asked.
 */
#include "quorvane/api/access.hpp"

#include <algorithm>

#include "json_shape.hpp"
#include "quorvane/api/definition.hpp"

namespace quorvane::api {

// These words are also the keys access_to_json writes, so they must stay equal to the ones
// access_from_json compares with.
const char* access_op_word(AccessOp op) {
    switch (op) {
        case AccessOp::Read: return "read";
        case AccessOp::Create: return "create";
        case AccessOp::Update: return "update";
        case AccessOp::Delete: return "delete";
    }
    return "read";
}

// The verbs stand before a collection name in a refusal: Create on "notes" reads "you may not add
// to notes".
const char* access_op_verb(AccessOp op) {
    switch (op) {
        case AccessOp::Read: return "read";
        case AccessOp::Create: return "add to";
        case AccessOp::Update: return "change";
        case AccessOp::Delete: return "delete from";
    }
    return "read";
}

// The reference points into the given Access, which must outlive it. An empty optional means the
// rules don't name this operation, which differs from a list holding "nobody" only until
// access_rules_for treats both alike.
const std::optional<RuleList>& rules_of(const Access& access, AccessOp op) {
    switch (op) {
        case AccessOp::Read: return access.read;
        case AccessOp::Create: return access.create;
        case AccessOp::Update: return access.update;
        case AccessOp::Delete: return access.del;
    }
    return access.read;
}

// Words are compared whole and by letter case, so "Owner" is refused just like an unknown word.
Result<Rule> parse_rule(std::string_view word) {
    if (word == "owner") return Rule{Rule::Kind::Owner, {}};
    if (word == "signed_in") return Rule{Rule::Kind::SignedIn, {}};
    if (word == "anyone") return Rule{Rule::Kind::Anyone, {}};
    if (word == "nobody") return Rule{Rule::Kind::Nobody, {}};
    if (!word.starts_with("role:"))
        return fail(Error::Kind::InvalidInput,
                    "\"" + std::string(word) +
                        "\" is not who an access rule can name: it takes anyone, signed_in, owner, nobody or "
                        "role:<name>");
    // Five is the length of "role:", so "role:admin" leaves "admin" and a bare "role:" leaves the
    // empty name refused next.
    const std::string name(word.substr(5));
    const char* reason = nullptr;
    // The first reason that fits is the one reported. The empty name needs its own test because
    // all_of holds for an empty range and would let it pass.
    if (name.empty())
        reason = "is empty";
    else if (name.size() > 40)
        reason = "is longer than 40 characters";
    else if (!std::all_of(name.begin(), name.end(),
                          [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }))
        reason = "must hold only lowercase letters, digits and _";
    if (reason) return fail(Error::Kind::InvalidInput, "the role \"" + name + "\" " + reason);
    return Rule{Rule::Kind::Role, name};
}

std::string rule_text(const Rule& rule) {
    switch (rule.kind) {
        case Rule::Kind::Anyone: return "anyone";
        case Rule::Kind::SignedIn: return "signed_in";
        case Rule::Kind::Owner: return "owner";
        case Rule::Kind::Nobody: return "nobody";
        case Rule::Kind::Role: return "role:" + rule.role;
    }
    return "nobody";
}

// All words are collected before the first is parsed, so a list such as ["bogus", 3] is refused
// for its shape, not for the unknown word.
Result<RuleList> read_rule_list(const nlohmann::ordered_json& value) {
    static const std::string kShape =
        "an access rule is a word (\"anyone\") or a list of them ([\"owner\", \"role:admin\"])";
    std::vector<std::string> words;
    if (value.is_string()) {
        words.push_back(value.get<std::string>());
    } else if (value.is_array()) {
        for (const auto& item : value) {
            if (!item.is_string()) return fail(Error::Kind::InvalidInput, shape::at_value(value, kShape));
            words.push_back(item.get<std::string>());
        }
        if (words.empty())
            return fail(
                Error::Kind::InvalidInput,
                shape::at_value(value, "an access rule that names nobody is written \"nobody\", not an empty list"));
    } else {
        return fail(Error::Kind::InvalidInput, shape::at_value(value, kShape));
    }
    RuleList rules;
    for (const auto& word : words) {
        auto parsed = parse_rule(word);
        if (!parsed) return fail(Error::Kind::InvalidInput, shape::at_value(value, parsed.error().message));
        Rule rule = std::move(*parsed);
        // Repeats are dropped and the first place kept: ["owner", "anyone", "owner"] becomes
        // owner, anyone.
        if (std::find(rules.begin(), rules.end(), rule) == rules.end()) rules.push_back(std::move(rule));
    }
    return rules;
}

// A single rule is written as a bare word, so ["owner"] comes back as "owner" after a read and a
// write. read_rule_list never returns an empty list, which would be written here as [] and refused
// on the next read.
nlohmann::ordered_json write_rule_list(const RuleList& rules) {
    if (rules.size() == 1) return rule_text(rules.front());
    auto list = nlohmann::ordered_json::array();
    for (const auto& rule : rules) list.push_back(rule_text(rule));
    return list;
}

Result<Access> access_from_json(const nlohmann::ordered_json& value) {
    static constexpr std::string_view kKeys[] = {"read", "create", "update", "delete"};
    if (!value.is_object()) return fail(Error::Kind::InvalidInput, shape::invalid_type(value, "struct Access"));
    if (auto twice = shape::repeated_member(value)) return fail(Error::Kind::InvalidInput, *twice);
    Access access;
    for (const auto& [key, item] : value.items()) {
        // Points at the member the key names, so the one read below serves all four operations.
        std::optional<RuleList>* slot = nullptr;
        if (key == "read")
            slot = &access.read;
        else if (key == "create")
            slot = &access.create;
        else if (key == "update")
            slot = &access.update;
        else if (key == "delete")
            slot = &access.del;
        else
            return fail(Error::Kind::InvalidInput, shape::unknown_field(value, key, kKeys));
        // A null counts as a key left out: the slot stays empty and access_to_json won't write it.
        // The key itself has been checked by then, so an unknown key is refused even with a null
        // value.
        if (item.is_null()) continue;
        *slot = QV_TRY(read_rule_list(item));
    }
    return access;
}

nlohmann::ordered_json access_to_json(const Access& access) {
    auto out = nlohmann::ordered_json::object();
    for (AccessOp op : {AccessOp::Read, AccessOp::Create, AccessOp::Update, AccessOp::Delete}) {
        const auto& rules = rules_of(access, op);
        if (rules) out[access_op_word(op)] = write_rule_list(*rules);
    }
    return out;
}

// Rules are tried from the widest to the narrowest, and {} is the answer wherever one lets the
// caller through. With ["owner", "role:editor"], a user whose role is editor gets {}, while
// another signed-in user gets OwnerOnly with their own id. Testing owner earlier would narrow the
// editor to their own records.
RuleVerdict access_rules_for(const Collection& collection, AccessOp op, const Caller& caller) {
    if (caller.kind == Caller::Kind::Admin || !collection.access) return {};
    static const RuleList kNobody{Rule{Rule::Kind::Nobody, {}}};
    const auto& given = rules_of(*collection.access, op);
    // A collection that has access rules but none for this operation is closed to everyone except
    // the admin; one with no access rules at all has already returned above.
    const RuleList& rules = given ? *given : kNobody;
    auto holds = [&](Rule::Kind kind) {
        return std::any_of(rules.begin(), rules.end(), [&](const Rule& r) { return r.kind == kind; });
    };
    if (holds(Rule::Kind::Anyone)) return {};
    const std::string what = std::string(access_op_verb(op)) + " " + collection.name;
    if (caller.kind == Caller::Kind::Anonymous) {
        // Signing in is suggested only where some rule could then hold. A list with nothing but
        // "nobody" refuses outright, since an account would not help.
        if (holds(Rule::Kind::SignedIn) || holds(Rule::Kind::Owner) || holds(Rule::Kind::Role))
            return {RuleVerdict::Kind::SignInFirst, {}, "sign in to " + what};
        return {RuleVerdict::Kind::NotAllowed, {}, "you may not " + what};
    }
    if (holds(Rule::Kind::SignedIn)) return {};
    for (const auto& r : rules)
        if (r.kind == Rule::Kind::Role && r.role == caller.user.role) return {};
    // The owner rule counts only when the collection names an owner; without one it falls through
    // to the refusal.
    if (holds(Rule::Kind::Owner) && collection.owner) return {RuleVerdict::Kind::OwnerOnly, caller.user.id, {}};
    return {RuleVerdict::Kind::NotAllowed, {}, "you may not " + what};
}

}  // namespace quorvane::api
