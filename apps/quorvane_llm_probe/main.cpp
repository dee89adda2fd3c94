/*
 * Passes the command line to probe_main and exits with its result.
 */
#include "probe.hpp"

int main(int argc, char** argv) { return quorvane::llm_probe::probe_main(argc, argv); }
