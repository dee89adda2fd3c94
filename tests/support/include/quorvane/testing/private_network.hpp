#pragma once
// A private network namespace for a test process: its own loopback, so that
// every port a test or a program it starts binds is its own, whatever runs
// beside it. Needs the right to create namespaces (root in the build
// container); without it the process stays in the machine's network.
namespace quorvane::testing {

// Moves the calling process into a new network namespace with loopback up.
// Call it before any thread exists: a namespace change applies to the calling
// thread and to the programs it starts. False when it was not possible.
bool enter_private_network();

// Whether enter_private_network succeeded in this process.
bool in_private_network();

}  // namespace quorvane::testing
