// The main of test binaries whose tests bind ports or start programs that do:
// the process moves into a private network namespace first (when it may), so
// every port it and its children bind is its own.
#include <gtest/gtest.h>

#include "quorvane/testing/private_network.hpp"

int main(int argc, char** argv) {
    // Before any thread exists (see enter_private_network).
    quorvane::testing::enter_private_network();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
