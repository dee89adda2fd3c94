/*
 * Puts a collection's access rules in front of the engine's record operations, for one given
 * caller. Each operation finds the collection, judges the caller, and only then touches records.
 * An owner-only verdict leaves a second check: against the stored record for read, update and
 * delete, as an added filter for a list, while create refuses it. Update and delete make that
 * check in the same with_connection call as the change, then raise the change signal so that
 * parked feed requests read again.
 */
#include "quorvane/api/guarded.hpp"

namespace quorvane::api {

namespace {

// The verdict, or the refusal it stands for.
Result<RuleVerdict> judge(const Collection& c, AccessOp op, const Caller& caller) {
    RuleVerdict verdict = access_rules_for(c, op, caller);
    if (verdict.kind == RuleVerdict::Kind::SignInFirst) return std::unexpected(record_sign_in_first(verdict.message));
    if (verdict.kind == RuleVerdict::Kind::NotAllowed) return std::unexpected(record_not_allowed(verdict.message));
    // Pass and OwnerOnly both come back as success, so whoever calls this must still handle
    // OwnerOnly; treating any value as full permission would open other users' records.
    return verdict;
}

// A record whose owner field is missing, null or not a string belongs to nobody, so an owner-only
// rule keeps it from every user.
bool owned_by(const nlohmann::json& record, const std::string& owner_field, const std::string& user_id) {
    auto it = record.find(owner_field);
    return it != record.end() && it->is_string() && it->get<std::string>() == user_id;
}

// Whether the read rule lets `caller` see `record` of `c`.
bool may_read(const Collection& c, const Caller& caller, const nlohmann::json& record) {
    const RuleVerdict verdict = access_rules_for(c, AccessOp::Read, caller);
    if (verdict.kind == RuleVerdict::Kind::Pass) return true;
    // The owner field is dereferenced only after an OwnerOnly verdict, which relies on that
    // verdict being given just for collections that have one.
    return verdict.kind == RuleVerdict::Kind::OwnerOnly && owned_by(record, *c.owner, verdict.owner);
}

}  // namespace

// Returns a copy, so the collection stays usable after the definition snapshot held here is
// released.
Result<Collection> find_collection(ApiEngine& engine, const std::string& name) {
    auto definition = engine.definition();
    auto it = definition->collections.find(name);
    if (it == definition->collections.end()) return std::unexpected(record_no_collection(name));
    return it->second;
}

Result<nlohmann::json> read_record_as(ApiEngine& engine, const Caller& caller, const std::string& collection,
                                      const std::string& id) {
    const Collection c = QV_TRY(find_collection(engine, collection));
    const RuleVerdict verdict = QV_TRY(judge(c, AccessOp::Read, caller));
    nlohmann::json record = QV_TRY(engine.get_record(collection, id));
    // Someone else's record is answered as not found rather than not allowed, so the reply does
    // not reveal that the id exists.
    if (verdict.kind == RuleVerdict::Kind::OwnerOnly && !owned_by(record, *c.owner, verdict.owner))
        return std::unexpected(record_not_found(collection, id));
    return record;
}

Result<RecordPage> list_records_as(ApiEngine& engine, const Caller& caller, const std::string& collection,
                                   const QueryPairs& query) {
    const Collection c = QV_TRY(find_collection(engine, collection));
    const RuleVerdict verdict = QV_TRY(judge(c, AccessOp::Read, caller));
    // Under OwnerOnly the restriction joins the query instead of thinning the page afterwards:
    // with owner field "author" and user "u1", the query limit=10 becomes limit=10, author=u1.
    if (verdict.kind != RuleVerdict::Kind::OwnerOnly) return engine.list_records(collection, query);
    QueryPairs own = query;
    own.emplace_back(*c.owner, verdict.owner);
    return engine.list_records(collection, own);
}

Result<nlohmann::json> create_record_as(ApiEngine& engine, const Caller& caller, const std::string& collection,
                                        const nlohmann::json& body) {
    const Collection c = QV_TRY(find_collection(engine, collection));
    const RuleVerdict verdict = QV_TRY(judge(c, AccessOp::Create, caller));
    // There is no stored record yet whose owner could be compared, so an owner-only verdict cannot
    // be met by a create.
    if (verdict.kind == RuleVerdict::Kind::OwnerOnly)
        return std::unexpected(
            record_not_allowed("you may not " + std::string(access_op_verb(AccessOp::Create)) + " " + collection));
    // Three cases need no owner settled here: a body that is not an object, which has no fields to
    // look in and is left to the engine, a collection without an owner field, and an admin, who
    // may name any owner.
    if (!body.is_object() || !c.owner || caller.kind == Caller::Kind::Admin)
        return engine.create_record(collection, body);
    nlohmann::json settled = body;
    const std::string& field = *c.owner;
    auto it = settled.find(field);
    const bool absent = it == settled.end() || it->is_null();
    auto refuse = [&] {
        return std::unexpected(
            record_refused({{field, "is the record's owner, which is always the user who creates it; leave it out"}}));
    };
    // For user "u1", a body without the owner field, or with null in it, gets "u1"; a body that
    // says "u1" passes; "u2" or 7 is refused.
    if (caller.kind == Caller::Kind::SignedIn) {
        if (absent)
            settled[field] = caller.user.id;
        else if (!(it->is_string() && it->get<std::string>() == caller.user.id))
            return refuse();
    } else if (!absent && it->is_string()) {
        // A caller who is not signed in cannot create a record in a user's name; with the field
        // absent or null the record is created without an owner.
        return refuse();
    }
    return engine.create_record(collection, settled);
}

Result<nlohmann::json> update_record_as(ApiEngine& engine, const Caller& caller, const std::string& collection,
                                        const std::string& id, const nlohmann::json& changes) {
    const Collection c = QV_TRY(find_collection(engine, collection));
    const RuleVerdict verdict = QV_TRY(judge(c, AccessOp::Update, caller));
    // The stored record is fetched here because ownership is decided by what it holds now, not by
    // what the changes claim.
    auto result = engine.with_connection([&](base::Connection& db, const Definition& d) -> Result<nlohmann::json> {
        nlohmann::json current = QV_TRY(fetch_record(db, d.collections, collection, id));
        if (verdict.kind == RuleVerdict::Kind::OwnerOnly && !owned_by(current, *c.owner, verdict.owner))
            return std::unexpected(record_not_allowed("only its owner may change this record of " + collection));
        // Sending the owner back unchanged is allowed, so a client may return a whole record it
        // has read. With "u1" held, "u1" passes while "u2" and null are refused; a missing owner
        // compares as null.
        if (caller.kind != Caller::Kind::Admin && c.owner && changes.is_object() && changes.contains(*c.owner)) {
            auto held = current.find(*c.owner);
            const nlohmann::json now = held == current.end() ? nlohmann::json() : *held;
            if (changes.at(*c.owner) != now)
                return std::unexpected(record_refused({{*c.owner, "is the record's owner and cannot be changed"}}));
        }
        return change_record(db, d.collections, collection, id, changes);
    });
    if (!result) return result;
    // Raised only once the change has succeeded, so a feed request woken by it finds something to
    // read.
    engine.change_signal().raise();
    // The update rule lets the caller change the record, not read it: a
    // record the read rule keeps from the caller is not answered.
    if (!may_read(c, caller, *result)) return nlohmann::json();
    // The null above is a success too: the change stands, and only the record's content is
    // withheld.
    return result;
}

Result<nlohmann::json> delete_record_as(ApiEngine& engine, const Caller& caller, const std::string& collection,
                                        const std::string& id) {
    const Collection c = QV_TRY(find_collection(engine, collection));
    const RuleVerdict verdict = QV_TRY(judge(c, AccessOp::Delete, caller));
    auto result = engine.with_connection([&](base::Connection& db, const Definition& d) -> Result<nlohmann::json> {
        // Read before the removal, both to check the owner and because the deleted record is the
        // answer.
        nlohmann::json current = QV_TRY(fetch_record(db, d.collections, collection, id));
        if (verdict.kind == RuleVerdict::Kind::OwnerOnly && !owned_by(current, *c.owner, verdict.owner))
            return std::unexpected(record_not_allowed("only its owner may delete this record of " + collection));
        QV_TRY(remove_record(db, d.collections, collection, id));
        return current;
    });
    if (result) engine.change_signal().raise();
    return result;
}

}  // namespace quorvane::api
