/*
 * Tests the error type: messages built by wrapping and joining, identity matching with Is through
 * wraps and joins, OS errors that mark missing files, Result and Status values, the TRY and
 * ASSIGN_OR_RETURN macros that return a failure early, and typed details (Hint among them) found
 * with As. Each test builds its own errors, so no state is shared between tests.
 */
#include "platform/error.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace talvo {
namespace {

TEST(Error, WrapPrefixesAndKeepsSentinelIdentity) {
  const Error sentinel("config file not found");
  // Each Wrap puts its prefix and ": " before the inner message, so the outermost prefix comes
  // first.
  Error wrapped = Wrap("failed to get", Wrap("loading", sentinel));
  EXPECT_EQ(wrapped.Message(), "failed to get: loading: config file not found");
  // Is matches the sentinel object itself, found two wraps deep.
  EXPECT_TRUE(Is(wrapped, sentinel));
  // Same text is not the same error.
  EXPECT_FALSE(Is(wrapped, Error("config file not found")));
}

TEST(Error, JoinListsEveryMessageAndFindsEachCause) {
  const Error a("first"), b("second"), other("other");
  // Join puts one message per line and adds no prefix of its own.
  Error joined = Join({a, b});
  EXPECT_EQ(joined.Message(), "first\nsecond");
  EXPECT_TRUE(Is(Wrap("outer", joined), b));
  EXPECT_FALSE(Is(joined, other));
}

TEST(Error, MultipleCausesWithOwnMessage) {
  const Error sentinel("config file not found");
  Error os = OsError("open", "/nope/config.yaml", ENOENT);
  // An error can carry its own message and several causes. Is matches either cause, and the OS
  // error in turn matches ErrNotExist.
  Error both(sentinel.Message() + ": " + os.Message(), {sentinel, os});
  EXPECT_EQ(both.Message(),
            "config file not found: open /nope/config.yaml: no such file or directory");
  EXPECT_TRUE(Is(both, sentinel));
  EXPECT_TRUE(Is(both, ErrNotExist()));
}

TEST(Error, OsErrorOnlyMarksMissingFiles) {
  EXPECT_TRUE(Is(OsError("open", "/x", ENOENT), ErrNotExist()));
  // EACCES gives the same "op path: reason" text but no ErrNotExist cause.
  Error denied = OsError("open", "/x", EACCES);
  EXPECT_FALSE(Is(denied, ErrNotExist()));
  EXPECT_EQ(denied.Message(), "open /x: permission denied");
}

TEST(Error, ResultCarriesValueOrError) {
  auto half = [](int v) -> Result<int> {
    // Fail's error and a plain int each convert to Result<int>.
    if (v % 2 != 0) return Fail("odd value");
    return v / 2;
  };
  ASSERT_TRUE(half(4).has_value());
  EXPECT_EQ(*half(4), 2);
  ASSERT_FALSE(half(3).has_value());
  EXPECT_EQ(half(3).error().Message(), "odd value");
}

TEST(Error, TryAndAssignOrReturnPassTheErrorUp) {
  const Error odd("odd value");
  auto half = [&](int v) -> Result<int> {
    if (v % 2 != 0) return Fail(odd);
    return v / 2;
  };
  auto check = [&](int v) -> Status {
    if (v < 0) return Fail("negative");
    return Ok();
  };
  int steps = 0;
  // Two macros on one line each get their own temporary.
  auto quarter = [&](int v) -> Result<int> {
    // TRY returns check's failure at once, so quarter(-4) never reaches ++steps and steps stays 3.
    TRY(check(v));
    ++steps;
    // clang-format off
    ASSIGN_OR_RETURN(int h, half(v)); ASSIGN_OR_RETURN(int q, half(h));
    // clang-format on
    ++steps;
    return q;
  };
  auto into_existing = [&](int v) -> Status {
    int out = -1;
    // ASSIGN_OR_RETURN also assigns into a variable declared earlier.
    ASSIGN_OR_RETURN(out, half(v));
    EXPECT_EQ(out, v / 2);
    return Ok();
  };

  EXPECT_EQ(*quarter(8), 2);
  EXPECT_EQ(steps, 2);
  // Trace: half(6) gives 3 after one ++steps (steps 2 to 3), then half(3) fails, so the second
  // ++steps is skipped.
  auto failed = quarter(6);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().SameAs(odd)) << "the error comes back unchanged";
  EXPECT_EQ(steps, 3) << "stopped after the second half";
  EXPECT_EQ(quarter(-4).error().Message(), "negative");
  EXPECT_EQ(steps, 3);
  EXPECT_TRUE(into_existing(4).has_value());
  EXPECT_FALSE(into_existing(3).has_value());
}

TEST(Error, DetailIsFoundThroughWrapsAndJoins) {
  struct Code {
    std::string code;
    int status;
  };
  struct Other {
    int n;
  };
  Error leaf = Error::WithDetail("NoSuchKey: gone", Code{"NoSuchKey", 404});
  Error wrapped = Wrap("failed to get", Wrap("GetObject", leaf));
  // As searches through both wraps and returns a pointer to the detail, or null when none has that
  // type.
  const Code* code = As<Code>(wrapped);
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(code->code, "NoSuchKey");
  EXPECT_EQ(code->status, 404);
  EXPECT_EQ(wrapped.Message(), "failed to get: GetObject: NoSuchKey: gone");
  // Another detail type, or none at all, is not found.
  EXPECT_EQ(As<Other>(wrapped), nullptr);
  EXPECT_EQ(As<Code>(Error("plain")), nullptr);
  // Through a join, the first in depth-first order.
  Error second = Error::WithDetail("AccessDenied", Code{"AccessDenied", 403});
  // "unrelated" has no detail, and second comes before leaf, so AccessDenied is found.
  const Code* first = As<Code>(Join({Error("unrelated"), second, leaf}));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->code, "AccessDenied");
}

TEST(Error, HintKeepsTheMessageAndTheCause) {
  const Error sentinel("refused");
  // WithHint leaves Message unchanged. The hint is a Hint detail that As still finds after a
  // further wrap.
  Error hinted = WithHint(Wrap("refresh", sentinel), "Hint: sign in again");
  EXPECT_EQ(hinted.Message(), "refresh: refused");
  Error outer = Wrap("failed to list", hinted);
  EXPECT_TRUE(Is(outer, sentinel));
  ASSERT_NE(As<Hint>(outer), nullptr);
  EXPECT_EQ(As<Hint>(outer)->text, "Hint: sign in again");
  EXPECT_EQ(As<Hint>(Wrap("failed to list", sentinel)), nullptr);
}

}  // namespace
}  // namespace talvo
