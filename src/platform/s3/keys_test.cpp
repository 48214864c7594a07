#include "platform/s3/keys.h"

#include <gtest/gtest.h>

#include <vector>

namespace talvo::s3 {
namespace {

// The renewal rules: one renewal per set of keys, the keys of a renewal renewed again only
// after they were answered, and a failed renewal that stays failed.
TEST(KeyRing, RenewsOncePerSetAndNeverLoops) {
  std::vector<RefusedKeys> asked;
  int next = 1;
  std::optional<Error> failure;
  KeyRing ring({"AK0", "S0", "T0"},
               [&](const Context&, const RefusedKeys& why) -> Result<std::optional<Credentials>> {
                 asked.push_back(why);
                 if (failure) return Fail(*failure);
                 const std::string n = std::to_string(next++);
                 return Credentials{"AK" + n, "S" + n, "T" + n};
               });
  const Context bg = Context::Background();

  // Two requests signed with the first keys are refused: one renewal, and both go again.
  EXPECT_EQ(ring.Renew(bg, 0, "ExpiredToken").value_or(false), true);
  EXPECT_EQ(ring.Renew(bg, 0, "ExpiredToken").value_or(false), true);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].code, "ExpiredToken");
  EXPECT_TRUE(asked[0].first_keys);
  EXPECT_EQ(ring.Current().credentials.access_key_id, "AK1");
  EXPECT_EQ(ring.Current().generation, 1u);

  // The new keys are refused before anything answered them: the refusal stands.
  EXPECT_EQ(ring.Renew(bg, 1, "InvalidAccessKeyId").value_or(true), false);
  EXPECT_EQ(asked.size(), 1u);

  // Once they were answered they may run out in turn.
  ring.Answered(0);  // an answer to older keys says nothing about these
  EXPECT_EQ(ring.Renew(bg, 1, "ExpiredToken").value_or(true), false);
  ring.Answered(1);
  EXPECT_EQ(ring.Renew(bg, 1, "ExpiredToken").value_or(false), true);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_FALSE(asked[1].first_keys);
  EXPECT_EQ(ring.Current().credentials.access_key_id, "AK2");

  // A failed renewal is the answer for these keys from then on, without asking again.
  ring.Answered(2);
  failure = Error("exchange refused");
  for (int i = 0; i < 2; ++i) {
    auto r = ring.Renew(bg, 2, "ExpiredToken");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "exchange refused");
  }
  EXPECT_EQ(asked.size(), 3u);

  // Without a way to renew, every refusal stands.
  KeyRing fixed({"AK", "S", "T"}, nullptr);
  EXPECT_EQ(fixed.Renew(bg, 0, "ExpiredToken").value_or(true), false);
}

// A renewal that failed because the caller gave up may be tried again by a later request (the
// abort of an interrupted upload, on a context of its own).
TEST(KeyRing, ARenewalCutShortByItsContextIsTriedAgain) {
  int calls = 0;
  KeyRing ring({"AK0", "S0", "T0"},
               [&](const Context& ctx, const RefusedKeys&) -> Result<std::optional<Credentials>> {
                 ++calls;
                 if (auto err = ctx.Err()) return Fail(*err);
                 return Credentials{"AK1", "S1", "T1"};
               });
  auto [gone, cancel] = WithCancel(Context::Background());
  cancel();
  EXPECT_FALSE(ring.Renew(gone, 0, "ExpiredToken"));
  EXPECT_EQ(ring.Renew(Context::Background(), 0, "ExpiredToken").value_or(false), true);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(ring.Current().credentials.access_key_id, "AK1");
}

}  // namespace
}  // namespace talvo::s3
