#pragma once
// The client of the remote service's task door: the account's task
// documents live there. Every call reads the token file afresh and makes its
// own client; nothing is retried here (the hydrator tries again later).
//
//   PUT    /api/v1/tasks/{id}   the document, pretty JSON, Bearer token
//   DELETE /api/v1/tasks/{id}   no body
//   GET    /api/v1/tasks        [{"doc": TaskDocument, ...}, ...]
//
// The token never appears in a message or a log line.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/base/error.hpp"
#include "quorvane/tasks/task_document.hpp"
#include "quorvane/tasks/task_error.hpp"

#include "quorvane/vizede/account_token.hpp"

namespace quorvane::vizede {

// A door call's failure: Error::Kind::NoKey (no token; the message is its
// sentence), Upstream (the server refused: `code` is its status, `detail` its
// body) or Unreachable (no answer). `detail` holds the body of a refusal and
// the sentence of the other kinds; the message reads "{}", "server said {}: {}"
// or "server unreachable: {}".
Error door_no_token(std::string text);
Error door_refused(int status, std::string body);
Error door_unreachable(std::string text);

enum class DoorMethod { Put, Delete };

// The file's text trimmed; the "no ... token" sentence when it cannot be read
// or is blank.
Result<std::string> read_account_token(const std::filesystem::path& token_file);
// The runners' reader: Runner errors naming the path.
quorvane::Result<std::string> read_trimmed_file(const std::filesystem::path& token_file);

// "/api/v1/tasks/" + the id with every byte outside A-Z a-z 0-9 - . _ ~
// written %XX.
std::string task_door_path(std::string_view task_id);

// One write (PUT with the document) or delete; the answer's status, or why
// not. A write that gets no answer within 30 s is Unreachable.
Result<int> task_door_request(const std::filesystem::path& token_file, DoorMethod method, const std::string& task_id,
                              const tasks::TaskDocument* document);

// "put door: {}" on failure.
Status put_task_document(const std::filesystem::path& token_file, const tasks::TaskDocument& document);

// The account's documents in the answer's order; one that does not read is
// skipped with "hydration: skipping unparseable task doc {id}: {why}" on
// standard error. Failures: the token sentence, "list door: {}",
// "list body: {}".
Result<std::vector<tasks::TaskDocument>> hydrate_task_documents(const std::filesystem::path& token_file);

}  // namespace quorvane::vizede
