// Label selectors in the usual Kubernetes syntax: key=value, key==value, key!=value,
// key in (a,b), key notin (a,b), key (exists), !key (does not exist), key>N, key<N; a comma
// between requirements means AND.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace talvo::emulator {

class LabelSelector {
 public:
  // Parses a selector; the empty text selects everything. Errors describe the first fault.
  static Result<LabelSelector> Parse(std::string_view text);
  // True when the labels (a JSON object of strings, or null) meet every requirement.
  bool Matches(const nlohmann::json& labels) const;

 private:
  enum class Op { kEquals, kNotEquals, kIn, kNotIn, kExists, kNotExists, kGreater, kLess };
  struct Requirement {
    std::string key;
    Op op;
    std::vector<std::string> values;
  };
  std::vector<Requirement> requirements_;
};

}  // namespace talvo::emulator
