#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "platform/s3/client.h"
#include "platform/text/quote.h"

namespace talvo::s3 {

// ---- Listings to the end ----
//
// A server decides where each page ends and where the next begins, so a broken or hostile one
// can page forever: tokens or markers that come round again (A, B, A ...), pages marked
// truncated with nothing in them, pages of keys already listed. Each pager remembers every
// position it was sent to and how far the keys have come, and stops at the first page that
// would lead nowhere new, before it is handed on.

namespace {

constexpr std::string_view kRoundAndRound =
    "its listing would go round without end, so it was stopped";
constexpr std::string_view kNeverEnds = "its listing would never end, so it was stopped";

// A server's text in a message: escaped and cut short.
std::string Shown(std::string_view text) { return "\"" + text::Escaped(text, 100) + "\""; }

// The positions a listing was sent to. Only their hashes are kept, so that a listing of
// millions of pages costs little memory; two positions that differ but share a hash would stop a
// listing that could have gone on, which at 64 bits does not happen by chance.
class Trail {
 public:
  // False when the position was seen before.
  bool Fresh(std::string_view a, std::string_view b = {}) {
    const size_t h = std::hash<std::string_view>{}(a)*31 + std::hash<std::string_view>{}(b);
    return seen_.insert(h).second;
  }

 private:
  std::unordered_set<size_t> seen_;
};

// The greatest key or common prefix of a page, which lists in key order.
template <typename Entries>
void Greatest(std::string& out, const Entries& entries, const std::vector<std::string>& prefixes) {
  for (const auto& e : entries) out = std::max(out, e.key);
  for (const auto& p : prefixes) out = std::max(out, p);
}

}  // namespace

Status Client::ForEachObjectsPage(
    const Context& ctx, ListObjectsV2Input in,
    const std::function<Status(const ListObjectsV2Output&)>& fn) const {
  Trail trail;
  trail.Fresh(in.continuation_token);
  // The greatest key of the pages so far; every page must go beyond it.
  std::optional<std::string> reached;
  while (true) {
    ASSIGN_OR_RETURN(auto page, ListObjectsV2(ctx, in));
    std::string greatest;
    Greatest(greatest, page.contents, page.common_prefixes);
    const bool empty = page.contents.empty() && page.common_prefixes.empty();
    if (reached && !empty && greatest <= *reached) {
      return Fail(fmt::format(
          "ListObjectsV2: the S3 server sent a page of keys it had listed before; {}", kNeverEnds));
    }
    TRY(fn(page));
    if (!page.is_truncated) return Ok();
    if (empty) {
      return Fail(fmt::format(
          "ListObjectsV2: the S3 server sent a page marked truncated with nothing in it; {}",
          kNeverEnds));
    }
    if (page.next_continuation_token.empty()) {
      return Fail(
          "ListObjectsV2: the server marked the listing truncated without a new "
          "continuation token");
    }
    if (!trail.Fresh(page.next_continuation_token)) {
      return Fail(
          fmt::format("ListObjectsV2: the S3 server sent continuation token {} a second "
                      "time; {}",
                      Shown(page.next_continuation_token), kRoundAndRound));
    }
    reached = std::move(greatest);
    in.continuation_token = page.next_continuation_token;
  }
}

namespace {

// The checks of a pager whose positions are a key marker and a second marker (a version, an
// upload): markers that come round again, a truncated page with nothing in it, a key marker
// that goes back. what names the second marker in messages.
class MarkerTrail {
 public:
  MarkerTrail(std::string_view op, std::string_view what, std::string_view key,
              std::string_view second)
      : op_(op), what_(what) {
    trail_.Fresh(key, second);
  }

  Status Next(bool empty, const std::string& from, const std::string& key,
              const std::string& second) {
    if (empty) {
      return Fail(
          fmt::format("{}: the S3 server sent a page marked truncated with nothing in it; {}", op_,
                      kNeverEnds));
    }
    if (key.empty() && second.empty()) {
      return Fail(
          fmt::format("{}: the server marked the listing truncated without new markers", op_));
    }
    if (!trail_.Fresh(key, second)) {
      return Fail(
          fmt::format("{}: the S3 server sent key marker {} and {} marker {} a second "
                      "time; {}",
                      op_, Shown(key), what_, Shown(second), kRoundAndRound));
    }
    if (key < from) {
      return Fail(
          fmt::format("{}: the S3 server sent key marker {}, before the one the page "
                      "began at ({}); {}",
                      op_, Shown(key), Shown(from), kNeverEnds));
    }
    return Ok();
  }

 private:
  std::string_view op_, what_;
  Trail trail_;
};

}  // namespace

Status Client::ForEachVersionsPage(
    const Context& ctx, ListObjectVersionsInput in,
    const std::function<Status(const ListObjectVersionsOutput&)>& fn) const {
  MarkerTrail trail("ListObjectVersions", "version", in.key_marker, in.version_id_marker);
  while (true) {
    ASSIGN_OR_RETURN(auto page, ListObjectVersions(ctx, in));
    TRY(fn(page));
    if (!page.is_truncated) return Ok();
    const bool empty =
        page.versions.empty() && page.delete_markers.empty() && page.common_prefixes.empty();
    TRY(trail.Next(empty, in.key_marker, page.next_key_marker, page.next_version_id_marker));
    in.key_marker = page.next_key_marker;
    in.version_id_marker = page.next_version_id_marker;
  }
}

Status Client::ForEachUploadsPage(
    const Context& ctx, ListMultipartUploadsInput in,
    const std::function<Status(const ListMultipartUploadsOutput&)>& fn) const {
  MarkerTrail trail("ListMultipartUploads", "upload", in.key_marker, in.upload_id_marker);
  while (true) {
    ASSIGN_OR_RETURN(auto page, ListMultipartUploads(ctx, in));
    TRY(fn(page));
    if (!page.is_truncated) return Ok();
    const bool empty = page.uploads.empty() && page.common_prefixes.empty();
    TRY(trail.Next(empty, in.key_marker, page.next_key_marker, page.next_upload_id_marker));
    in.key_marker = page.next_key_marker;
    in.upload_id_marker = page.next_upload_id_marker;
  }
}

}  // namespace talvo::s3
