#include <cstdio>

int main() {
    std::fprintf(stderr, "quorvane_server: not built yet in this version\n");
    return 1;
}
