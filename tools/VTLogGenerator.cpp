// VTLogGenerator: writes a sample log of about a given size from a seed.
//
//   VTLogGenerator [--seed N] [--size-mib M | --size-bytes B]
//                  [--mix packet|fixed|compressed|all]
//                  [--message-size tiny|small|mixed|large|huge|whole]
//                  [--packet-form writer|other] OUTPUT.vtl
//   VTLogGenerator --help | --version
//
// The same seed and options give the same bytes. Exit code 0 on success, 1 when the output
// cannot be created or written, 2 for a usage error.
#include <charconv>
#include <cstdint>
#include <exception>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Version.h"
#include "platform/Env.h"
#include "platform/Process.h"
#include "tools/SampleLog.h"
#include "util/Errors.h"

namespace {

constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
// Usage errors exit with 2, kept apart from write failures (1), so a caller can tell a bad command
// line from a failed write.
constexpr int kExitUsage = 2;

constexpr std::string_view kUsage =
    "Usage: VTLogGenerator [--seed N] [--size-mib M | --size-bytes B]\n"
    "                      [--mix packet|fixed|compressed|all]\n"
    "                      [--message-size tiny|small|mixed|large|huge|whole]\n"
    "                      [--packet-form writer|other] OUTPUT.vtl\n"
    "       VTLogGenerator --help | --version\n"
    "  Defaults: --seed 1 --size-mib 1 --mix all --message-size mixed --packet-form writer.\n"
    "  --packet-form other writes the same messages' packets as another writer may:\n"
    "  items reordered and repeated, names in other cases, other number forms, needless\n"
    "  quotes. --message-size whole writes one message that fills the log.\n"
    "  Numbers are decimal, or hexadecimal after \"0x\".\n";

// Writes the error and the whole usage text to standard error, so each parse failure in Run can
// end with a single `return Usage(...)`.
int Usage(std::string_view error) {
  std::cerr << "VTLogGenerator: " << error << "\n" << kUsage;
  return kExitUsage;
}

// Asked for, the usage is the answer, not an error: standard output and exit code 0.
int Answer(std::string_view text) {
  std::cout << text;
  std::cout.flush();
  // Gives exit code 1 when standard output has failed, since the requested text was then not
  // delivered.
  return std::cout ? kExitDone : kExitFailed;
}

// Decimal, or hexadecimal after "0x".
std::optional<uint64_t> ParseUnsigned(std::string_view text) {
  int base = 10;
  // The prefix needs at least one character after it: "0x" alone stays decimal, so from_chars
  // stops at the "x" and the end check rejects it.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // Rejects empty text, values beyond 64 bits (from_chars reports result_out_of_range), and
  // trailing characters: "12k" stops at "k" and fails the end check.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

int Run(const std::vector<std::string>& args) {
  vt::SampleLogOptions options;
  bool sizeGiven = false;
  std::string_view output;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--help") {
      return Answer("VTLogGenerator " VT_VERSION " writes a sample Vantrel log from a seed.\n" +
                    std::string(kUsage));
    }
    if (arg == "--version") return Answer("VTLogGenerator " VT_VERSION "\n");
    // Any argument longer than two characters that starts with "--" is an option and takes the
    // next argument as its value, even an unknown option. So a trailing "--foo" reports "needs a
    // value" rather than "unknown option".
    if (arg.size() > 2 && arg.substr(0, 2) == "--") {
      if (i + 1 >= args.size()) return Usage(std::string(arg) + " needs a value");
      const std::string_view value = args[++i];
      if (arg == "--seed") {
        const auto seed = ParseUnsigned(value);
        if (!seed) return Usage("invalid seed " + std::string(value));
        options.seed = *seed;
      } else if (arg == "--size-mib" || arg == "--size-bytes") {
        // One size only, across both flags: a repeated --size-mib is rejected as well.
        if (sizeGiven) return Usage("give one size only");
        sizeGiven = true;
        const auto size = ParseUnsigned(value);
        const uint64_t unit = arg == "--size-mib" ? uint64_t{1} << 20 : 1;
        // Keeps size times unit within int64_t. With MiB the unit is 2^20, so the largest size
        // accepted is (2^63-1)/2^20 = 2^43-1.
        const auto most = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) / unit;
        if (!size || *size > most) return Usage("invalid size " + std::string(value));
        options.targetBytes = static_cast<int64_t>(*size * unit);
      } else if (arg == "--mix") {
        const auto mix = vt::ParseRecordMix(value);
        if (!mix) return Usage("unknown mix " + std::string(value));
        options.mix = *mix;
      } else if (arg == "--message-size") {
        const auto size = vt::ParseMessageSize(value);
        if (!size) return Usage("unknown message size " + std::string(value));
        options.messageSize = *size;
      } else if (arg == "--packet-form") {
        if (value != "writer" && value != "other") {
          return Usage("unknown packet form " + std::string(value));
        }
        options.packetForm = value == "other" ? vt::PacketForm::kOther : vt::PacketForm::kWriter;
      } else {
        return Usage("unknown option " + std::string(arg));
      }
    } else if (output.empty()) {
      output = arg;
    } else {
      return Usage("more than one output file given");
    }
  }
  if (output.empty()) return Usage("no output file given");

  // The resolved full path is what gets created and what every message below names.
  vt::Env& env = vt::DefaultEnv();
  const std::string fullPath = env.FullPath(std::string(output));
  try {
    std::unique_ptr<vt::File> file = env.CreatePart(fullPath, nullptr, {});
    vt::WriteSampleLog(options, *file);
    // The size is read while the file is still open; it is printed only after Close succeeds.
    const int64_t size = file->Size();
    // A nonzero result from Close becomes an EInOutError, which the handler below turns into exit
    // code 1.
    if (const int error = file->Close(); error != 0) throw vt::EInOutError(error);
    std::cout << "Wrote " << size << " bytes to " << fullPath << "\n";
  } catch (const vt::EAbort&) {
    std::cerr << "VTLogGenerator: cannot write " << fullPath << "\n";
    return kExitFailed;
  } catch (const vt::EVantrelError& failure) {
    std::cerr << "VTLogGenerator: " << failure.ClassName() << ": " << failure.Message() << "\n";
    return kExitFailed;
  }
  // A failed write of the "Wrote" line also gives exit code 1.
  std::cout.flush();
  return std::cout ? kExitDone : kExitFailed;
}

}  // namespace

int main(int argc, char** argv) {
  // Any std::exception that escapes, including an EVantrelError thrown outside Run's try block
  // (for example from FullPath), ends up here with exit code 1.
  try {
    vt::StartProcess();
    return Run(vt::ProcessArguments(argc, argv));
  } catch (const std::exception& failure) {
    std::cerr << "VTLogGenerator: " << failure.what() << "\n";
  }
  return kExitFailed;
}
