// The emulator's API as the server hands it requests: the first byte of the input picks a
// request that takes a body, the rest is the body. Bodies pass the server's own depth check
// first, as they do in the running emulator.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "emulator/api.h"
#include "emulator/idp.h"
#include "emulator/world.h"
#include "platform/json/read.h"

using namespace talvo::emulator;

namespace {

struct Target {
  const char* method;
  std::vector<std::string> segments;
};

const Target kTargets[] = {
    {"POST", {"compute", "v1beta1", "projects", "alpha-dev", "regions", "se-sto", "disks"}},
    {"PATCH", {"compute", "v1beta1", "projects", "alpha-dev", "regions", "se-sto", "disks", "d"}},
    {"POST", {"storage", "v1", "projects", "alpha-dev", "regions", "se-sto", "buckets"}},
    {"POST", {"iam", "v1beta1", "organizations", "org-alpha", "roleBindings", "assign"}},
    {"POST", {"iam", "v1beta1", "projects", "alpha-dev", "roleBindings", "revoke"}},
    {"GET", {"compute", "v1beta1", "projects", "alpha-dev", "regions", "se-sto", "disks"}},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const World world = DefaultWorld("tester", "pw");
  static std::unique_ptr<Api> api;
  static int runs = 0;
  // A fresh API now and then keeps what the inputs create from piling up.
  if (!api || ++runs % 1000 == 0) api = std::make_unique<Api>(world);
  if (size == 0) return 0;
  const Target& t = kTargets[data[0] % std::size(kTargets)];
  HttpRequest req;
  req.method = t.method;
  req.segments = t.segments;
  for (const auto& s : t.segments) req.raw_path += "/" + s;
  req.body.assign(reinterpret_cast<const char*>(data + 1), size - 1);
  if (t.method == std::string("GET")) {
    // The body doubles as the label selector of a list.
    req.query = "labelSelector=" + req.body;
    req.body.clear();
  }
  if (!talvo::json::CheckDepth(req.body)) return 0;
  const User& user = world.users.front();
  // Every outcome, an error included, is dropped: only crashes and sanitizer reports count.
  (void)api->Handle(req, Principal{user.Id(), user.name});
  return 0;
}
