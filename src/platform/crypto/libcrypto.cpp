#include "platform/crypto/libcrypto.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

#include "platform/dynlib.h"

namespace talvo::crypto {
namespace {

constexpr const char* kSoname = "libcrypto.so.3";

// Opens the library and fills in every function, or says what is missing. A library that
// lacks one is left open (dynlib never closes one); it is simply not used.
Status Open(const char* soname, LibCrypto& lib) {
  auto opened = dynlib::Library::Open(soname);
  if (!opened) {
    return Fail(fmt::format("libssl3 is not installed ({}); install the libssl3 package",
                            opened.error().Message()));
  }
#define TALVO_LIBCRYPTO_RESOLVE(name) opened->Resolve(lib.name, #name);
  TALVO_LIBCRYPTO_FUNCTIONS(TALVO_LIBCRYPTO_RESOLVE)
#undef TALVO_LIBCRYPTO_RESOLVE
  if (!opened->Missing().empty()) {
    return Fail(fmt::format(
        "the installed libcrypto is too old (it lacks {}); install a current libssl3 package",
        opened->Missing()));
  }
  return Ok();
}

struct Loaded {
  LibCrypto lib;
  Status status = Ok();
};

const Loaded& Once() {
  // Never destroyed: hashing may still run on other threads while the process exits.
  static const Loaded* loaded = [] {
    auto* l = new Loaded;
    l->status = Open(kSoname, l->lib);
    return l;
  }();
  return *loaded;
}

}  // namespace

Status Load() { return Once().status; }

const LibCrypto& Lib() {
  const Loaded& loaded = Once();
  if (!loaded.status) {
    // As the entry point would print it, with its exit code for errors; nothing else can be
    // done here, and threads may still be running, so nothing is torn down.
    std::fprintf(stderr, "%s\n", loaded.status.error().Message().c_str());
    std::_Exit(255);
  }
  return loaded.lib;
}

Status LoadForTest(const char* soname) {
  LibCrypto lib;
  return Open(soname, lib);
}

}  // namespace talvo::crypto
