#pragma once
// quorvane_llm_probe: drives the model client library from outside. One
// streamed or plain chat call against an OpenAI-compatible endpoint, the
// model-name lookup of the built-in configurations, and the usage reader.
namespace quorvane::llm_probe {

// Exit status: 0 success, 1 a failed model call, 2 a usage error.
int probe_main(int argc, char** argv);

}  // namespace quorvane::llm_probe
