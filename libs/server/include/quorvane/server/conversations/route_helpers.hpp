#pragma once
// What the conversation, agent-record, transcript-import and memory routes
// share: the folders they work in and the replies to store errors.
//
//   const fs::path root = QV_TRY(require_active_root(state));          // 400 "no active project"
//   auto saved = QV_TRY(run_conversation_work(
//       [&] { return save_conversation(root, id, std::move(input)); }, kConversationStoreReplies));
#include <filesystem>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "quorvane/base/json_members.hpp"
#include "quorvane/net/response.hpp"
#include "quorvane/server/common/api_error.hpp"
#include "quorvane/server/common/app_state.hpp"
#include "quorvane/server/common/project_roots.hpp"
#include "quorvane/server/conversations/conversation_error.hpp"
#include "quorvane/server/common/with_store.hpp"

namespace quorvane::server {

// The folder a request names, when it is an existing directory (links
// followed); otherwise NotFound "Directory not found: {text}".
ApiResult<std::filesystem::path> existing_dir(std::string_view text);

// ~/.quorvane/companion-home, created with its missing parents; Internal
// "Companion folder: {}" with the system's sentence when that fails.
ApiResult<std::filesystem::path> companion_home_dir();

// The active project's root; BadRequest "no active project" without one.
ApiResult<std::filesystem::path> require_active_root(const AppState& state);

// The project a write goes to: the one `project` names (a conversation whose
// tab stays open while another project is opened keeps its turns, saves and
// agent records where it is kept), else the active one (BadRequest "no
// active project" without one). A named folder that is not registered is
// BadRequest "project \"…\" is not registered": the active project never
// stands in for it.
ApiResult<std::filesystem::path> written_root(const AppState& state, const std::optional<std::string>& project);

// place exactly "companion": the companion's folder (created on first use;
// `project` is not read); otherwise resolve_project_root of `project`.
ApiResult<std::optional<std::filesystem::path>> resolve_place_root(const AppState& state,
                                                                   const std::optional<std::string>& project,
                                                                   const std::optional<std::string>& place);

// A save refused because it named a revision another save has replaced:
// 409 with the shared error members and `conversation`, the one stored now as
// its read answers it (null when none is stored), for the page to merge its
// own changes into.
net::Response stale_conversation_reply(std::string sentence, base::OrderedJson stored);

// NotFound 404 and InvalidInput 400 with the store's own sentence, Conflict
// and Stale 409 (an id another project holds, a replaced revision), anything
// else 500 "Conversation store error: {}".
inline constexpr ReplyRule kConversationStoreReplies[] = {
    ReplyRule::failure("Conversation store error: "),
};

// InvalidInput 400 with the sentence; anything else, not-found included,
// 500 "Memory ledger error: {}".
inline constexpr ReplyRule kMemoryLedgerReplies[] = {
    ReplyRule::on(Error::Kind::InvalidInput, ApiErrorKind::BadRequest),
    ReplyRule::any(ApiErrorKind::Internal, "Memory ledger error: "),
};

// Runs store work (returning Result<T>) on the calling thread of the blocking
// pool and answers its failure with `answer` (an ApiError from the error). A
// fault inside the work is answered as a task that did not complete ("Task
// join error: ...").
template <typename Work, typename Answer>
requires std::is_invocable_r_v<ApiError, Answer&, const Error&>
auto run_conversation_work(Work&& work, Answer answer, std::source_location caller = std::source_location::current())
    -> ApiResult<typename std::invoke_result_t<Work&>::value_type> {
    using Out = std::invoke_result_t<Work&>;
    std::optional<Out> out;
    auto fault = detail::run_catching_panic([&] { out.emplace(work()); }, caller);
    if (fault || !out) return std::unexpected(detail::panicked_work(fault.value_or("the work did not run")));
    if (!*out) return std::unexpected(answer(out->error()));
    if constexpr (std::is_void_v<typename Out::value_type>) {
        return {};
    } else {
        return std::move(**out);
    }
}

// The same, the failure answered by an area's replies (ApiError::from).
template <typename Work>
auto run_conversation_work(Work&& work, std::span<const ReplyRule> replies,
                           std::source_location caller = std::source_location::current())
    -> ApiResult<typename std::invoke_result_t<Work&>::value_type> {
    return run_conversation_work(
        std::forward<Work>(work), [replies](const Error& error) { return ApiError::from(error, replies); }, caller);
}

}  // namespace quorvane::server
