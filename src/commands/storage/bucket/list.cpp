// "list" with an argument: the objects of a bucket under a prefix, as a JSON report (or, asked
// with --out table or wide, as tables). Every listing page is read before anything is printed;
// the entries wait in a spool that moves to a temporary file once it outgrows a few megabytes, so
// a bucket of millions of keys lists in bounded memory.
#include <cctype>
#include <chrono>
#include <ctime>
#include <nlohmann/json.hpp>

#include "commands/storage/bucket/objects.h"
#include "internal/cliutil/outputoptions/outputoptions.h"
#include "platform/fs/spool.h"
#include "platform/text/quote.h"
#include "private/pkg/sdk/api/storage/v1/service.h"

namespace talvo::commands::storage::bucket {

namespace v1 = sdk::api::storage::v1;
using sdk::api::Column;
using sdk::api::Wide;

namespace {

// The columns of the tables of objects and of deletion markers (the members of their entries).
constexpr Column kObjectColumns[] = {{"KEY", "key"},
                                     {"SIZE", "size"},
                                     {"LAST MODIFIED", "lastModified"},
                                     {"STORAGE CLASS", "storageClass"},
                                     Wide({"ETAG", "etag"}),
                                     Wide({"CHECKSUM", "checksumAlgorithm"}),
                                     // last: only in a versions listing
                                     Wide({"VERSION", "version"}),
                                     Wide({"LATEST", "isLatest"})};
constexpr Column kDeletedColumns[] = {{"DELETED", "key"},
                                      {"LAST MODIFIED", "lastModified"},
                                      Wide({"VERSION", "version"}),
                                      Wide({"LATEST", "isLatest"})};

// How the listing prints: the JSON report, or tables of these columns (wide: all of them).
struct Tables {
  bool wide = false;
  std::optional<size_t> width;
};

// The entries of one JSON array of the report, waiting in a spool until the listing is whole; or,
// printed as a table, its rows.
class EntryArray {
 public:
  EntryArray(size_t memory, std::span<const Column> columns, const std::optional<Tables>& tables)
      : spool_(memory), columns_(columns), tables_(tables) {
    if (tables_) table_.emplace(printer::HeadersOf(columns_, tables_->wide), memory);
  }

  // Adds one entry (its JSON text, at the array's indentation).
  Status Add(std::string_view entry) {
    if (table_) {
      return table_->Add(printer::CellsOf(columns_, tables_->wide,
                                          nlohmann::ordered_json::parse(entry, nullptr, false)));
    }
    TRY(spool_.Append(count_++ == 0 ? "\n" : ",\n"));
    return spool_.Append(entry);
  }

  // The table of the entries.
  Status WriteTableTo(std::ostream& out) { return table_->WriteTo(out, tables_->width); }

  // The array's text, closed at depth levels of indentation: "[]" when empty.
  Status WriteTo(std::ostream& out, int depth) {
    if (count_ == 0) {
      out << "[]";
      return Ok();
    }
    out << '[';
    TRY(spool_.CopyTo(out));
    out << '\n' << std::string(static_cast<size_t>(depth) * 4, ' ') << ']';
    return Ok();
  }

 private:
  fs::Spool spool_;
  size_t count_ = 0;
  std::span<const Column> columns_;
  std::optional<Tables> tables_;
  std::optional<printer::SpooledTable> table_;
};

// What the listing of one bucket gives: the objects and, in a versions listing asked for them,
// the deletion markers; null markers when the listing could not have any.
struct ListResult {
  // A listing of current objects only (versioned false) has no versions to show.
  ListResult(const std::optional<Tables>& tables, bool versioned)
      : objects(4 << 20,
                std::span<const Column>(kObjectColumns)
                    .first(std::size(kObjectColumns) - (versioned ? 0 : 2)),
                tables),
        deleted(1 << 20, kDeletedColumns, tables) {}
  EntryArray objects;
  EntryArray deleted;
  bool hasDeleted = false;
};

std::string TimeText(const std::optional<s3::Timestamp>& t) {
  if (!t) return "";
  const auto secs = std::chrono::floor<std::chrono::seconds>(*t);
  const std::time_t tt = std::chrono::system_clock::to_time_t(secs);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// The content of a double-quoted literal with backslash escapes, or the text unchanged when it
// is not one.
std::string Unquote(const std::string& s) {
  if (s.size() < 2 || s.front() != '"' || s.back() != '"') return s;
  std::string out;
  for (size_t i = 1; i + 1 < s.size(); ++i) {
    char c = s[i];
    if (c == '"' || c == '\n') return s;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i + 1 >= s.size()) return s;
    switch (s[i]) {
      case '\\':
        out += '\\';
        break;
      case '"':
        out += '"';
        break;
      case 'a':
        out += '\a';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'v':
        out += '\v';
        break;
      case 'x': {
        if (i + 3 >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
          return s;
        }
        out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
        i += 2;
        break;
      }
      default:
        return s;
    }
  }
  return out;
}

std::string ObjectEntry(const std::string& key, std::optional<int64_t> size,
                        const std::optional<s3::Timestamp>& modified,
                        const std::string& storageClass, const std::string& etag,
                        const std::string& version, std::optional<bool> latest,
                        const std::string& checksumAlgorithm) {
  std::string text;
  ReportWriter w(text, 2);
  w.Begin('{');
  w.Key("key");
  w.String(key);
  w.Key("size");
  w.Int(size.value_or(0));
  w.Key("lastModified");
  w.String(TimeText(modified));
  w.Key("storageClass");
  w.String(storageClass);
  w.Key("etag");
  w.String(Unquote(etag));
  if (!version.empty()) {
    w.Key("version");
    w.String(version);
  }
  if (latest) {
    w.Key("isLatest");
    w.Bool(*latest);
  }
  // Named only when the server names it; a listing gives no values.
  if (!checksumAlgorithm.empty()) {
    w.Key("checksumAlgorithm");
    w.String(checksumAlgorithm);
  }
  w.End('}');
  return text.substr(1);
}

std::string DeletedEntry(const s3::DeleteMarker& m, bool includeAll) {
  std::string text;
  ReportWriter w(text, 2);
  w.Begin('{');
  w.Key("key");
  w.String(m.key);
  w.Key("lastModified");
  w.String(TimeText(m.last_modified));
  if (!m.version_id.empty()) {
    w.Key("version");
    w.String(m.version_id);
  }
  if (includeAll && m.is_latest) {
    w.Key("isLatest");
    w.Bool(*m.is_latest);
  }
  w.End('}');
  return text.substr(1);
}

Error MapListingError(const Error& err) {
  const std::string code = s3::ErrorCode(err);
  if (code == "AccessDenied")
    return Error("you do not have permissions to list objects in this bucket");
  if (code == "NoSuchBucket") return Error("could not find bucket");
  return Wrap("error while listing objects", err);
}

// The objects (and markers) of bucket under prefix, every page of them.
Status listObjectsInBucket(const Context& ctx, const s3::Client& client, const std::string& bucket,
                           const std::string& prefix, bool versioned, bool includeDeleted,
                           bool includeAll, ListResult& result) {
  // Errors of the spool are not listing errors: keep them apart.
  std::optional<Error> local;
  auto add = [&](EntryArray& array, const std::string& entry) -> Status {
    if (auto st = array.Add(entry); !st) {
      local = st.error();
      return st;
    }
    return Ok();
  };
  Status st;
  if (!versioned) {
    st = client.ForEachObjectsPage(
        ctx, {.bucket = bucket, .prefix = prefix},
        [&](const s3::ListObjectsV2Output& page) -> Status {
          for (const auto& o : page.contents) {
            TRY(add(result.objects, ObjectEntry(o.key, o.size, o.last_modified, o.storage_class,
                                                o.etag, "", {}, o.checksum_algorithm)));
          }
          return Ok();
        });
  } else {
    result.hasDeleted = includeDeleted;
    st = client.ForEachVersionsPage(
        ctx, {.bucket = bucket, .prefix = prefix},
        [&](const s3::ListObjectVersionsOutput& page) -> Status {
          for (const auto& v : page.versions) {
            if (!includeAll && !v.is_latest.value_or(false)) continue;
            TRY(add(
                result.objects,
                ObjectEntry(v.key, v.size, v.last_modified, v.storage_class, v.etag, v.version_id,
                            includeAll ? v.is_latest : std::nullopt, v.checksum_algorithm)));
          }
          if (!includeDeleted) return Ok();
          for (const auto& m : page.delete_markers) {
            if (!includeAll && !m.is_latest.value_or(false)) continue;
            TRY(add(result.deleted, DeletedEntry(m, includeAll)));
          }
          return Ok();
        });
  }
  if (!st) return Fail(local ? *local : MapListingError(st.error()));
  return Ok();
}

}  // namespace

void bindListFlags(f::Flags<ListFlags>& b, f::Verb) {
  b.String(&ListFlags::s3Credentials, internal::s3client::kCredentialsFlag,
           internal::s3client::DefaultCredentialsPath(), internal::s3client::kCredentialsUsage);
  b.BoolP(&ListFlags::includeDeleted, "include-deleted", 'D', false,
          "Include deleted object versions");
  b.BoolP(&ListFlags::includeAll, "include-all", 'A', false,
          "Include all (including old and deleted) versions for each object");
}

Status listInBucket(const AccessTokenProvider& tokens, const ListFlags& flags, const f::Run& run) {
  ASSIGN_OR_RETURN(s3::Client client, ObjectClient(tokens, run, flags.s3Credentials));

  std::string_view rest = run.id;
  if (rest.starts_with("bucket://")) rest.remove_prefix(9);
  const size_t slash = rest.find('/');
  const std::string bucket(rest.substr(0, slash));
  const std::string prefix(slash == std::string_view::npos ? "" : rest.substr(slash + 1));

  auto got = sdk::api::Get(run.ctx, run.client, v1::kBuckets, run.location, bucket);
  if (!got) {
    return Fail(Wrap("failed to get bucket (list: " + text::Quote(run.id) + ")", got.error()));
  }
  if (!got->Spec.Get().is_object()) {
    return Fail(Wrap("failed to check for object lock", Error("spec is invalid")));
  }
  const bool locking =
      got->Spec.StringMember("objectRetentionMode") == std::optional<std::string>("Locking");

  const bool includeDeleted = flags.includeDeleted || flags.includeAll;
  const std::string format = internal::cliutil::outputoptions::Value(run.cmd);
  std::optional<Tables> tables;
  if (format == "table" || format == "wide") {
    tables = Tables{format == "wide", internal::cliutil::outputoptions::TerminalWidth(run.cmd)};
  }
  ListResult result(tables, locking);
  TRY(listObjectsInBucket(run.ctx, client, bucket, prefix, locking, includeDeleted,
                          flags.includeAll, result));

  std::ostream& out = run.Out();
  if (tables) {
    TRY(result.objects.WriteTableTo(out));
    // The markers, when the listing could have them, in a table of their own.
    if (result.hasDeleted) {
      out << '\n';
      TRY(result.deleted.WriteTableTo(out));
    }
    return Ok();
  }
  out << "{\n";
  if (includeDeleted) {
    out << "    \"deleted\": ";
    if (result.hasDeleted) {
      TRY(result.deleted.WriteTo(out, 1));
    } else {
      out << "null";
    }
    out << ",\n";
  }
  out << "    \"items\": ";
  TRY(result.objects.WriteTo(out, 1));
  out << "\n}\n";
  out.flush();
  return Ok();
}

}  // namespace talvo::commands::storage::bucket
