#include "platform/crypto/libcrypto.h"

#include <dlfcn.h>
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

namespace talvo::crypto {
namespace {

constexpr const char* kSoname = "libcrypto.so.3";

// Opens the library and fills in every function, or says what is missing. The handle of a
// library that has them all is never closed: the functions stay in use until the process ends.
Status Open(const char* soname, LibCrypto& lib) {
  void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    return Fail(
        fmt::format("libssl3 is not installed (cannot load {}: {}); install the libssl3 package",
                    soname, why != nullptr ? why : "unknown reason"));
  }
#define TALVO_LIBCRYPTO_RESOLVE(name)                                    \
  lib.name = reinterpret_cast<decltype(lib.name)>(dlsym(handle, #name)); \
  if (lib.name == nullptr) {                                             \
    dlclose(handle);                                                     \
    return Fail("the installed libcrypto is too old (it lacks " #name    \
                "); install a current libssl3 package");                 \
  }
  TALVO_LIBCRYPTO_FUNCTIONS(TALVO_LIBCRYPTO_RESOLVE)
#undef TALVO_LIBCRYPTO_RESOLVE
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
