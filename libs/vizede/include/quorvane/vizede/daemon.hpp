#pragma once
// quorvane_vizede: the task daemon. With "memory-mcp" as first argument it
// serves one agent run's memory tools over standard input and output and
// creates nothing else; otherwise it starts the daemon on 127.0.0.1:8056.
namespace quorvane::vizede {

// The program's main; 0 when the server stopped, 1 after "Error: ..." on
// standard error.
int vizede_main(int argc, char** argv);

}  // namespace quorvane::vizede
