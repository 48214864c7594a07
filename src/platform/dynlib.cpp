/*
 * Opens shared libraries with dlopen and looks up functions in them, keeping the first name not
 * found so a caller can resolve many and check once.
 */
#include "platform/dynlib.h"

#include <dlfcn.h>
#include <fmt/format.h>

namespace talvo::dynlib {

Result<Library> Library::Open(const char* soname) {
  void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    return Fail(fmt::format("cannot load {}: {}", soname, why != nullptr ? why : "unknown reason"));
  }
  return Library(handle);
}

void* Library::Symbol(const char* name) {
  void* sym = dlsym(handle_, name);
  if (sym == nullptr && missing_.empty()) missing_ = name;
  return sym;
}

}  // namespace talvo::dynlib
