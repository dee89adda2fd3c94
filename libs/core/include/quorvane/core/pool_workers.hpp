#pragma once
// The work-stealing pool (oneTBB) starts its workers from whichever thread
// first asks it for work, and a new thread takes its starter's name: the
// workers a file watcher's parse started were all "file-watcher", so a
// per-thread figure, a stack dump or a log line of theirs named the watcher.
// A thread about to hand the pool work calls name_pool_workers_here() first:
// every worker that joins it from then on is named "parallel-<n>" (once; n
// counts the pool's workers from 1), before it runs any of the work.
namespace quorvane::core {

void name_pool_workers_here();

}  // namespace quorvane::core
