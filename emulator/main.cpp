// talvo-emulator: a local talvo platform (identity provider and REST API) on loopback.
#include <cstdio>
#include <string>
#include <vector>

#include "emulator/server.h"
#include "platform/signals.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // --help is looked for before any parsing, so it prints usage even when other flags would fail.
  for (const auto& a : args) {
    if (a == "--help" || a == "-h") {
      std::fputs(talvo::emulator::Usage().c_str(), stdout);
      return 0;
    }
  }
  auto options = talvo::emulator::ParseArgs(args);
  if (!options) {
    std::fprintf(stderr, "talvo-emulator: %s\n", options.error().Message().c_str());
    // Exit status 2 means bad arguments; 1 means the emulator could not start.
    return 2;
  }
  // Subscribe before serving so that a SIGTERM during start-up is not lost.
  auto sig = talvo::signals::NotifyContext();
  auto emulator = talvo::emulator::Emulator::Start(*options);
  if (!emulator) {
    std::fprintf(stderr, "talvo-emulator: %s\n", emulator.error().Message().c_str());
    return 1;
  }
  std::printf("%s\n", (*emulator)->ReadyLine().c_str());
  // Flushed at once, because stdout to a pipe is buffered and a reader waiting for the ready line
  // would otherwise not see it.
  std::fflush(stdout);
  std::fprintf(stderr,
               "talvo-emulator: API %s://api.%s, issuer %s://authn.%s/realms/talvo-customer; "
               "stop with Ctrl+C\n",
               (*emulator)->Scheme().c_str(), (*emulator)->Domain().c_str(),
               (*emulator)->Scheme().c_str(), (*emulator)->Domain().c_str());
  sig.ctx.Wait();
  (*emulator)->Stop();
  return 0;
}
