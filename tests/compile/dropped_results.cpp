// Compiled by the results.* tests, one case at a time (-DCASE=n), with the build's own compile
// options: every case that drops a Result or a Status must fail to compile, and the last one,
// which reads them or discards them on purpose, must compile.
#include <functional>

#include "platform/error.h"

namespace probe {

talvo::Status Save();
talvo::Result<int> Count();

struct Store {
  virtual ~Store() = default;
  virtual talvo::Status Put() = 0;
};

#if CASE == 1
void DropsAStatus() { Save(); }
#elif CASE == 2
void DropsAResult() { Count(); }
#elif CASE == 3
void DropsWhatAVirtualCallReturns(Store& store) { store.Put(); }
#elif CASE == 4
void DropsWhatACallbackReturns(const std::function<talvo::Status()>& step) { step(); }
#else
talvo::Status ReadsOrDiscards(Store& store, const std::function<talvo::Status()>& step) {
  TRY(Save());
  ASSIGN_OR_RETURN(int n, Count());
  if (n > 0) TRY(store.Put());
  // A discard on purpose compiles.
  static_cast<void>(step());
  return talvo::Ok();
}
#endif

}  // namespace probe
