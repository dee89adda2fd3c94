#include <cstdio>

int main() {
    std::fprintf(stderr, "quorvane_radu: not built yet in this version\n");
    return 1;
}
