// The split run: one log file cut into numbered part files of packet records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/PartNaming.h"
#include "platform/Env.h"

namespace vt {

// The most threads a split converts records with.
constexpr int kMaxSplitThreads = 256;

// How many threads convert records: `setting` (the VT_THREADS variable) when it holds an integer
// of 1 or more, at most kMaxSplitThreads; otherwise one per core (`cores`, 0 when unknown, counting
// as 1).
int SplitThreads(std::optional<std::string_view> setting, unsigned cores);

// How many of `threads` converting threads a split may use when the process's limits leave it
// `memoryLeft` bytes to map (nothing: no limit): no more than take half of that beyond what one
// thread takes, so that the other half stays for what the run needs on one thread (its largest
// record); 1 when not even two fit. A run that one thread can do, more can do too.
int ThreadsWithin(int threads, std::optional<int64_t> memoryLeft);

// Splits the log at `inputPath` (a full path) into parts next to it, starting a new part as soon
// as one holds `threshold` bytes or more, and writes a part line for each part to the console.
// Returns true when the input was split to its end, false after "Error reading message from log
// file" (a record that cannot be read; the current part keeps the records before it). Every other
// failure is raised (EFOpenError, EFCreateError, EAbort, EInOutError, the message record's and the
// readers' failures) after the run has released its files. When `env` asks the run to stop, it
// stops at the next record boundary and raises RunStopped: the part being written keeps its whole
// records, and no line is written for it.
// The records are converted by as many threads as SplitThreads gives for the process's VT_THREADS
// and the machine's cores, within the process's memory limits (ThreadsWithin); whatever their
// number, the parts, lines, result and failures are those of one thread.
bool SplitLogFile(Env& env, const std::string& inputPath, int64_t threshold);
// The same with `threads` threads converting records: 1 converts them on the calling thread; more
// read on the calling thread, convert on `threads` others and write in input order.
bool SplitLogFile(Env& env, const std::string& inputPath, int64_t threshold, int threads);

}  // namespace vt
