#include "app/Splitter.h"

#include <algorithm>
#include <memory>
#include <thread>

#include "app/SplitRun.h"
#include "platform/Process.h"
#include "util/IntegerSyntax.h"

namespace vt {

int SplitThreads(std::optional<std::string_view> setting, unsigned cores) {
  if (setting) {
    const std::optional<int32_t> threads = ParseInt32(*setting);
    if (threads && *threads >= 1) return std::min(*threads, kMaxSplitThreads);
  }
  return std::clamp(static_cast<int>(cores), 1, kMaxSplitThreads);
}

int ThreadsWithin(int threads, std::optional<int64_t> memoryLeft) {
  if (!memoryLeft) return threads;
  while (threads > 1 && ParallelSplitBytes(threads) > *memoryLeft / 2) --threads;
  return threads;
}

bool SplitLogFile(Env& env, const std::string& inputPath, int64_t threshold) {
  const std::optional<std::string> setting = EnvironmentVariable("VT_THREADS");
  const int threads = SplitThreads(setting, std::thread::hardware_concurrency());
  return SplitLogFile(env, inputPath, threshold, ThreadsWithin(threads, AddressSpaceLeft()));
}

bool SplitLogFile(Env& env, const std::string& inputPath, int64_t threshold, int threads) {
  const std::string baseName = PartBaseName(inputPath, env.PathDelimiters());
  // The input is opened first, so that an input that cannot be opened leaves no part behind.
  std::unique_ptr<File> inputFile = env.OpenInput(inputPath);
  PartOutput part(env, env.Console(), *inputFile);
  SplitRun run(env, part, baseName, threshold);
  try {
    run.Begin();
    if (threads > 1) return SplitInParallel(run, *inputFile, threads);
    InputBeforeWaits watched(*inputFile, [&run] { run.WriteOut(); });
    BufferedReader input(watched);
    return SplitInTurn(run, input);
  } catch (...) {
    // The records written before the failure reach the part first; a part that cannot take them
    // turns the failure into the run abort, as the failed write would have done at once. A
    // record write that failed has been cut back already, or not, which is the worse failure.
    part.Flush();
    part.ThrowIfCutBackFailed();
    throw;
  }
}

}  // namespace vt
