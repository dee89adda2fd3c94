#include <cstdio>

int main() {
    std::fprintf(stderr, "quorvane_vizede: not built yet in this version\n");
    return 1;
}
