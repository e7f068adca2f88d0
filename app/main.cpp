// VTFileSplitter: cuts a Vantrel log file into numbered parts of a chosen size.
#include "app/VTFileSplitter.h"
#include "platform/Process.h"

int main(int argc, char** argv) {
  vt::StartProcess();
  vt::CatchStopSignals();
  const int code = vt::RunToExit(vt::DefaultEnv(), vt::ProcessArguments(argc, argv));
  vt::ExitProcessWith(code);
}
