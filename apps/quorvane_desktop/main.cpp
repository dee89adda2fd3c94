// quorvane_desktop: the desktop window (docs/desktop.md).
#include "quorvane/desktop/startup/run.hpp"

int main() { return quorvane::desktop::run_desktop(); }
