// Shared libraries opened with dlopen when first needed rather than linked, so that the program
// starts without loading them and only the commands that use one pay for it.
#pragma once

#include <string>

#include "platform/error.h"

namespace talvo::dynlib {

class Library {
 public:
  // Opens the library called soname. It is never closed: its functions stay in use until the
  // process ends. The error reads "cannot load <soname>: <what the loader said>".
  static Result<Library> Open(const char* soname);

  // Sets fn to the library's function called name (null when there is none, which Missing then
  // tells).
  template <typename F>
  void Resolve(F& fn, const char* name) {
    fn = reinterpret_cast<F>(Symbol(name));
  }
  // The first name that Resolve did not find; empty when every one was there.
  const std::string& Missing() const { return missing_; }

 private:
  explicit Library(void* handle) : handle_(handle) {}
  void* Symbol(const char* name);
  void* handle_;
  std::string missing_;
};

}  // namespace talvo::dynlib
