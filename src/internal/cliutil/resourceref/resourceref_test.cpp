/*
 * Checks the two ways typed text becomes an identifier: Resolve keeps text already in the
 * identifier's full form and expands anything else as a name, while Of expands every input. The
 * table is run through Resolve with group "networking", project "p", region "r" and kind
 * "publicIPs". The two tests share no state.
 */
#include "internal/cliutil/resourceref/resourceref.h"

#include <gtest/gtest.h>

#include <string>

namespace talvo::internal::cliutil::resourceref {
namespace {

TEST(ResolveTest, NamesAreExpandedAndIdentifiersKept) {
  // 200000 bytes, so the matcher sees very long input both as a bare name and as an identifier's
  // last segment.
  const std::string long_name(200000, 'x');
  struct Case {
    const char* name;
    std::string reference;
    std::string want;
  };
  // The expansion prefix for the loop's fixed arguments: a reference that fails the pattern comes
  // back as this prefix followed by the reference unchanged, slashes included.
  const std::string mine = "/networking/projects/p/regions/r/publicIPs/";
  const std::vector<Case> cases = {
      {"empty stays empty", "", ""},
      {"a name", "ip1", mine + "ip1"},
      {"an identifier of another project and region is kept",
       "/networking/projects/p2/regions/r2/publicIPs/ip9",
       "/networking/projects/p2/regions/r2/publicIPs/ip9"},
      {"an identifier of another group and kind is kept",
       "/compute/projects/p/regions/r/virtualMachines/vm1",
       "/compute/projects/p/regions/r/virtualMachines/vm1"},
      {"a trailing slash is a name", "/networking/projects/p/regions/r/publicIPs/ip1/",
       mine + "/networking/projects/p/regions/r/publicIPs/ip1/"},
      {"an extra segment is a name", "/networking/projects/p/regions/r/publicIPs/ip1/x",
       mine + "/networking/projects/p/regions/r/publicIPs/ip1/x"},
      {"a group with upper case or digits is a name", "/Net1/projects/p/regions/r/publicIPs/a",
       mine + "/Net1/projects/p/regions/r/publicIPs/a"},
      {"a kind with a digit after its first letter is kept",
       "/loadbalancer/projects/p/regions/r/l4Routes/a",
       "/loadbalancer/projects/p/regions/r/l4Routes/a"},
      {"a kind that begins with a digit is a name", "/networking/projects/p/regions/r/4ips/a",
       mine + "/networking/projects/p/regions/r/4ips/a"},
      {"no region is a name", "/networking/projects/p/publicIPs/a",
       mine + "/networking/projects/p/publicIPs/a"},
      {"text before the identifier is a name", "x/networking/projects/p/regions/r/publicIPs/a",
       mine + "x/networking/projects/p/regions/r/publicIPs/a"},
      {"a line feed inside a segment still matches",
       "/networking/projects/p\nq/regions/r/publicIPs/a",
       "/networking/projects/p\nq/regions/r/publicIPs/a"},
      {"a very long name neither crashes nor is kept", long_name, mine + long_name},
      {"a very long identifier is kept", "/networking/projects/p/regions/r/publicIPs/" + long_name,
       "/networking/projects/p/regions/r/publicIPs/" + long_name},
  };
  // Each case's label goes into the failure message, so one loop still shows which input went
  // wrong.
  for (const auto& c : cases) {
    EXPECT_EQ(Resolve(c.reference, "networking", "p", "r", "publicIPs"), c.want) << c.name;
  }
  // The group, project, region and kind of the call fill the expansion in that order.
  EXPECT_EQ(Resolve("vm1", "compute", "alpha", "se-sto", "virtualMachines"),
            "/compute/projects/alpha/regions/se-sto/virtualMachines/vm1");
}

TEST(OfTest, WhatIsTypedIsAlwaysAName) {
  const std::string disks = "/compute/projects/p/regions/se-sto/disks/";
  EXPECT_EQ(Of("d1", "compute", "p", "se-sto", "disks"), disks + "d1");
  // Unlike Resolve, which returns "" for "", Of expands empty input to the bare prefix.
  EXPECT_EQ(Of("", "compute", "p", "se-sto", "disks"), disks) << "an empty name is passed on too";
  // What Resolve keeps as an identifier is one more name here.
  const std::string other = "/compute/projects/q/regions/r/disks/d2";
  EXPECT_EQ(Resolve(other, "compute", "p", "se-sto", "disks"), other);
  // The identifier that Resolve kept just above is nested whole after the disks prefix here,
  // giving a doubled path.
  EXPECT_EQ(Of(other, "compute", "p", "se-sto", "disks"), disks + other);
  EXPECT_EQ(Of("sg", "networking", "p", "r", "securityGroups"),
            "/networking/projects/p/regions/r/securityGroups/sg");
}

}  // namespace
}  // namespace talvo::internal::cliutil::resourceref
