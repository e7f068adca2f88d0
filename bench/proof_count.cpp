// vt_proof_count: how many records of a log the split takes by the proven path.
//
//   vt_proof_count LOG.vtl
//
// Takes every record of the log as a one-thread split run does (the parts are not written) and
// prints "records R proofs_tried T proven P": the records taken, the packets (plain or inflated)
// that the proof was tried on, and those that it proved to be in the writer's form, which go to
// the part as they stand.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string_view>

#include "bench/BenchSinks.h"
#include "platform/Env.h"
#include "platform/Process.h"
#include "records/BufferedStream.h"
#include "records/RecordCopy.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "Usage: vt_proof_count LOG.vtl\n");
    return 2;
  }
  vt::StartProcess();
  vt::Env& env = vt::DefaultEnv();
  std::unique_ptr<vt::File> file = env.OpenInput(env.FullPath(argv[1]));
  vt::BufferedReader input(*file);
  vt::bench::CountingSink output;
  vt::bench::NoLines console;
  vt::TVantrelMessage message;
  vt::RecordScratch scratch;
  uint64_t records = 0;
  while (input.CanRead(1)) {
    const vt::RecordTaken taken = vt::TakeRecord(input, message, scratch, output, console);
    if (taken.kind == vt::RecordTaken::Kind::kUnreadable) break;
    records += taken.kind == vt::RecordTaken::Kind::kCopied ? 1 : 0;
  }
  std::printf("records %llu proofs_tried %llu proven %llu\n",
              static_cast<unsigned long long>(records),
              static_cast<unsigned long long>(scratch.ProofsTried()),
              static_cast<unsigned long long>(scratch.ProofsHeld()));
  return 0;
}
