#include <string>

#include "quorvane/base/text.hpp"
#include "quorvane/tasks/run_process.hpp"

namespace quorvane::tasks {
namespace {

Result<std::string> shell_command(const nlohmann::json& payload) {
    if (payload.is_object()) {
        auto cmd = payload.find("cmd");
        if (cmd != payload.end() && cmd->is_string()) {
            std::string trimmed(base::trim_unicode_whitespace(cmd->get_ref<const std::string&>()));
            if (!trimmed.empty()) return trimmed;
        }
    }
    return fail(runner_error("shell payload requires a non-empty \"cmd\" string"));
}

class ShellRunner final : public TaskRunner {
public:
    const std::string& kind() const override { return kind_; }

    Result<std::unique_ptr<RunHandle>> start(RunRequest request) override {
        std::string command = QV_TRY(shell_command(request.payload));
        return spawn_run_process({"/bin/sh", "-c", std::move(command)}, request);
    }

    Status validate(const nlohmann::json& payload, const TaskDocument&) const override {
        return validate_shell_payload(payload);
    }

private:
    std::string kind_ = "shell";
};

}  // namespace

Status validate_shell_payload(const nlohmann::json& payload) {
    QV_TRY(shell_command(payload));
    return {};
}

std::unique_ptr<TaskRunner> make_shell_runner() { return std::make_unique<ShellRunner>(); }

}  // namespace quorvane::tasks
