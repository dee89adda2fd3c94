// quorvane_vizede: the task daemon (docs/vizede.md).
#include "quorvane/vizede/daemon.hpp"

int main(int argc, char** argv) { return quorvane::vizede::vizede_main(argc, argv); }
