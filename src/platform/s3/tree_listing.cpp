/*
 * Provides the two kinds of TreeListing. FolderListing wraps fs::Walker, passing over temporary
 * download files, and can treat a missing root as empty. PrefixListing's constructor starts a
 * thread that pages through the bucket listing and pushes each page, with the prefix cut from the
 * keys, into a BoundedQueue holding two pages. Next pops pages on the caller's thread and checks
 * that paths strictly rise. The thread's last push carries the listing's error, if any, and then
 * closes the queue.
 */
#include "platform/s3/tree_listing.h"

#include <fmt/format.h>

#include <thread>
#include <utility>
#include <vector>

namespace talvo::s3 {

namespace {

class FolderListing final : public TreeListing {
 public:
  FolderListing(const std::string& folder, fs::WalkNote note, bool missing_is_empty)
      : walker_(folder, std::move(note),
                [](std::string_view name) {
                  // Downloads in progress (or killed) leave their temporary files here.
                  return name.starts_with('.') &&
                         name.find("." + std::string(kTreeDownloadTag) + "-") != name.npos;
                }),
        missing_is_empty_(missing_is_empty) {}

  Result<std::optional<TreeEntry>> Next() override {
    auto next = walker_.Next();
    if (!next) {
      // Only the walk's first result can mean a missing root: missing_is_empty_ is cleared as soon
      // as a call succeeds.
      if (missing_is_empty_ && Is(next.error(), ErrNotExist())) return std::nullopt;
      return Fail(next.error());
    }
    missing_is_empty_ = false;
    if (!*next) return std::nullopt;
    return TreeEntry{std::move((*next)->path), (*next)->size, (*next)->mtime_ns, ""};
  }

 private:
  fs::Walker walker_;
  bool missing_is_empty_;
};

// Pages are listed on a thread of their own while the entries already listed are compared and
// transferred; at most a few pages wait in memory.
class PrefixListing final : public TreeListing {
 public:
  PrefixListing(const Client& client, const Context& ctx, const TreeRoot& root)
      : pages_(2), prefix_(root.prefix) {
    // ctx is copied into the thread, but client is held by reference and must outlive the listing;
    // prefix_ is already set when the thread starts.
    thread_ = std::thread([this, &client, ctx, bucket = root.bucket] {
      Status st = client.ForEachObjectsPage(
          ctx, {.bucket = bucket, .prefix = prefix_},
          [&](const ListObjectsV2Output& page) -> Status { return Take(page); });
      // An end marker with no entries carries the error, if any. If the queue was closed first,
      // Push fails and the marker is dropped.
      pages_.Push(Page{{}, st ? std::optional<Error>() : std::optional<Error>(st.error())});
      pages_.Close();
    });
  }
  // Closing first wakes a thread blocked in Push, so its Take fails with "stopped" and join can
  // return.
  ~PrefixListing() override {
    pages_.Close();
    thread_.join();
  }

  Result<std::optional<TreeEntry>> Next() override {
    // Loops past pages with no entries, such as the end marker without an error.
    while (at_ == page_.entries.size()) {
      if (done_) return std::nullopt;
      auto page = pages_.Pop();
      // The queue is closed and empty: the listing ends without an error.
      if (!page) {
        done_ = true;
        return std::nullopt;
      }
      if (page->error) {
        done_ = true;
        return Fail(*page->error);
      }
      page_ = std::move(*page);
      at_ = 0;
    }
    TreeEntry& e = page_.entries[at_++];
    if (have_last_ && e.path <= last_) {
      done_ = true;
      return Fail(fmt::format("the server listed the key {:?} after {:?}, out of order",
                              prefix_ + e.path, prefix_ + last_));
    }
    last_ = e.path;
    have_last_ = true;
    return std::move(e);
  }

 private:
  struct Page {
    std::vector<TreeEntry> entries;
    std::optional<Error> error;
  };

  Status Take(const ListObjectsV2Output& page) {
    std::vector<TreeEntry> entries;
    entries.reserve(page.contents.size());
    for (const Object& o : page.contents) {
      if (!o.key.starts_with(prefix_)) {
        return Fail(fmt::format("the listing of prefix {:?} gave the key {:?}", prefix_, o.key));
      }
      // A missing size counts as 0, and a missing LastModified as time 0.
      entries.push_back({o.key.substr(prefix_.size()), static_cast<uint64_t>(o.size.value_or(0)),
                         o.last_modified ? TimeNanos(*o.last_modified) : 0, o.etag});
    }
    if (!pages_.Push(Page{std::move(entries), std::nullopt})) return Fail("stopped");
    return Ok();
  }

  BoundedQueue<Page> pages_;
  std::string prefix_;
  std::thread thread_;
  Page page_;
  size_t at_ = 0;
  bool done_ = false;
  std::string last_;
  bool have_last_ = false;
};

}  // namespace

std::unique_ptr<TreeListing> ListFolder(const std::string& folder, fs::WalkNote note,
                                        bool missing_is_empty) {
  return std::make_unique<FolderListing>(folder, std::move(note), missing_is_empty);
}

std::unique_ptr<TreeListing> ListPrefix(const Client& client, const Context& ctx,
                                        const TreeRoot& root) {
  return std::make_unique<PrefixListing>(client, ctx, root);
}

}  // namespace talvo::s3
