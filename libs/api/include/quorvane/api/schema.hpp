#pragma once
// Keeps the data database in line with the definition: a plan read from the
// live schema, and its apply in one transaction with deletes held back unless
// allowed, each step logged in _changes.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/api/definition.hpp"
#include "quorvane/base/sqlite.hpp"

namespace quorvane::api {

enum class StepKind { CreateCollection, AddField, AddUnique, DropUnique, DropField, DropCollection };
const char* step_kind_name(StepKind kind);

struct PlanStep {
    StepKind kind = StepKind::CreateCollection;
    std::string collection;
    std::string field;  // the four field-level kinds
    bool operator==(const PlanStep&) const = default;
};

struct Plan {
    std::vector<PlanStep> steps;
    std::vector<std::string> blocked;
};

struct ApplyOutcome {
    std::vector<PlanStep> done;
    std::vector<PlanStep> held;
};

std::string step_text(const PlanStep& step);
std::string unique_index_name(const std::string& collection, const std::string& field);
bool is_delete_step(StepKind kind);

Result<Plan> plan_schema(base::Connection& db, const Collections& collections);
Result<ApplyOutcome> apply_plan(base::Connection& db, const Collections& collections, bool allow_delete);
Status add_unique_index(base::Connection& db, const std::string& collection, const std::string& field);
Status create_account_tables(base::Connection& db);

// The indexes that serve a collection's list pages: "created" for the default
// newest-first order, and each reference field (relation, user) followed by
// "created", so a filter on it (the owner filter of owner-only reads above
// all) reads its page in order instead of sorting every match. They are no
// plan steps: every apply, and so every open, adds the missing ones, and a
// field's index goes before the field.
std::string list_index_name(const std::string& collection, const std::string& field);
Status add_list_indexes(base::Connection& db, const Collection& collection);

nlohmann::json step_json(const PlanStep& step);
nlohmann::json plan_json(const Plan& plan);
nlohmann::json apply_outcome_json(const ApplyOutcome& outcome);

}  // namespace quorvane::api
