// The REST API of every group: an in-memory store of resource envelopes, organized by
// collection path, driven by a table of collection definitions.
#pragma once

#include <memory>
#include <string>

#include "emulator/http_types.h"
#include "emulator/idp.h"
#include "emulator/world.h"

namespace talvo::emulator {

class Api {
 public:
  explicit Api(const World& world);
  ~Api();

  // Answers one REST request for an authenticated principal.
  HttpResponse Handle(const HttpRequest& req, const Principal& who);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace talvo::emulator
