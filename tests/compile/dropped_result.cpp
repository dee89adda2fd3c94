// Compiled by the tests in CMakeLists.txt beside it, never linked: with
// QV_DROP_RESULT it drops a Result, which must not compile; without it, the
// same calls with their results kept compile.
#include "quorvane/base/error.hpp"

namespace {

quorvane::Result<int> answer() { return 42; }
quorvane::Status done() { return quorvane::ok(); }

}  // namespace

int main() {
#ifdef QV_DROP_RESULT
    answer();
#else
    const auto kept = answer();
    (void)done();  // dropped on purpose, and said so
    return kept ? 0 : 1;
#endif
}
