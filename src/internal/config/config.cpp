#include "internal/config/config.h"

#include "platform/text/quote.h"

#include <fmt/format.h>
#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <vector>

#include "platform/fs/fs.h"
#include "platform/yaml/emit.h"

namespace talvo::config {
namespace {

// The largest configuration file we read. Real files hold a few profiles (a few KiB); anything
// far larger is not a configuration file, and reading it whole could exhaust memory.
constexpr size_t kMaxFileSize = 16u << 20;

// text with control characters written as escapes, so that a message built from file content
// stays one printable line.
std::string OneLine(std::string_view text) {
  std::string out;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) {
      out += fmt::format("\\x{:02x}", u);
    } else {
      out += c;
    }
  }
  return out;
}

std::string ValidationLine(std::string_view record, std::string_view field, std::string_view tag) {
  return fmt::format("Key: '{}.{}' Error:Field validation for '{}' failed on the '{}' tag", record,
                     field, field, tag);
}

Status ValidationResult(const std::vector<std::string>& lines) {
  if (lines.empty()) return Ok();
  std::string text;
  for (const auto& line : lines) {
    if (!text.empty()) text += '\n';
    text += line;
  }
  return Fail(std::move(text));
}

// ---- Decoding -------------------------------------------------------------------------------

// The most values (scalars, mappings, sequences, aliases; keys count too) a configuration file
// may hold. A profile takes 22, so this allows some 9000 profiles, while it keeps a hostile
// file within the size limit (millions of one-letter values) from costing gigabytes of nodes.
constexpr size_t kMaxValues = 200000;

// Counts the values of the first document as the parser reports them, without building
// anything, and stops the parse once there are too many.
class ValueCounter final : public YAML::EventHandler {
 public:
  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark& mark, YAML::anchor_t) override { Count(mark); }
  void OnAlias(const YAML::Mark& mark, YAML::anchor_t) override { Count(mark); }
  void OnScalar(const YAML::Mark& mark, const std::string&, YAML::anchor_t,
                const std::string&) override {
    Count(mark);
  }
  void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t,
                       YAML::EmitterStyle::value) override {
    Count(mark);
  }
  void OnSequenceEnd() override {}
  void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t,
                  YAML::EmitterStyle::value) override {
    Count(mark);
  }
  void OnMapEnd() override {}

 private:
  void Count(const YAML::Mark& mark);
  size_t count_ = 0;
};

// A decoding failure; the message already names the line.
struct DecodeError {
  std::string message;
};

int LineOf(const YAML::Node& node) { return node.Mark().line + 1; }

std::string KindOf(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Sequence:
      return "a sequence";
    case YAML::NodeType::Map:
      return "a mapping";
    case YAML::NodeType::Null:
      return "null";
    default:
      return "a scalar";
  }
}

[[noreturn]] void Mismatch(const YAML::Node& node, std::string_view what, std::string_view want) {
  throw DecodeError{
      fmt::format("line {}: {}: expected {}, found {}", LineOf(node), what, want, KindOf(node))};
}

// The text of a scalar field; null reads as empty, collections are an error.
std::string ScalarField(const YAML::Node& node, std::string_view key) {
  if (node.IsNull()) return "";
  if (!node.IsScalar()) Mismatch(node, key, "a string");
  return node.Scalar();
}

// How deep merge keys may nest ("<<" pulling in a mapping that has a "<<" of its own), and how
// many entries the merges of one mapping may pull in: enough for any real file, while a file
// whose merges multiply (each level merging the one below several times) stays cheap.
constexpr int kMaxMergeDepth = 16;
constexpr size_t kMaxMergedEntries = 10000;

// A merge key is the plain (unquoted) scalar "<<", or one tagged as a merge; a quoted "<<" is
// an ordinary key, such as a profile of that name.
bool IsMergeKey(const YAML::Node& key) {
  return key.IsScalar() && key.Scalar() == "<<" &&
         (key.Tag() == "?" || key.Tag() == "tag:yaml.org,2002:merge");
}

std::string KeyText(const YAML::Node& key, std::string_view what) {
  if (!key.IsScalar()) {
    throw DecodeError{
        fmt::format("line {}: {}: keys must be strings, found {}", LineOf(key), what, KindOf(key))};
  }
  return key.Scalar();
}

// Adds the entries of a mapping named by a merge key ("<<: *base", or "<<: [*a, *b]") to out,
// unless out holds the key already: the mapping's own keys win over merged ones, and of several
// merged mappings the earlier wins. Merges inside merged mappings are applied as well.
void MergeInto(const YAML::Node& value, std::string_view what, int depth, size_t& budget,
               std::vector<std::pair<std::string, YAML::Node>>& out);

void MergeMapping(const YAML::Node& map, std::string_view what, int depth, size_t& budget,
                  std::vector<std::pair<std::string, YAML::Node>>& out) {
  if (!map.IsMap()) {
    throw DecodeError{
        fmt::format("line {}: {}: the merge key \"<<\" needs a mapping or a list "
                    "of mappings, found {}",
                    LineOf(map), what, KindOf(map))};
  }
  if (++budget > kMaxMergedEntries) {
    throw DecodeError{fmt::format("line {}: {}: merge keys pull in more than {} values",
                                  LineOf(map), what, kMaxMergedEntries)};
  }
  std::vector<YAML::Node> merges;
  for (auto it = map.begin(); it != map.end(); ++it) {
    const std::string key = KeyText(it->first, what);
    if (IsMergeKey(it->first)) {
      merges.push_back(it->second);
      continue;
    }
    if (++budget > kMaxMergedEntries) {
      throw DecodeError{fmt::format("line {}: {}: merge keys pull in more than {} values",
                                    LineOf(it->first), what, kMaxMergedEntries)};
    }
    bool present = false;
    for (const auto& [k, v] : out) present = present || k == key;
    if (!present) out.emplace_back(key, it->second);
  }
  for (const auto& m : merges) MergeInto(m, what, depth + 1, budget, out);
}

void MergeInto(const YAML::Node& value, std::string_view what, int depth, size_t& budget,
               std::vector<std::pair<std::string, YAML::Node>>& out) {
  if (depth > kMaxMergeDepth) {
    throw DecodeError{fmt::format("line {}: {}: merge keys nest more than {} levels deep",
                                  LineOf(value), what, kMaxMergeDepth)};
  }
  if (value.IsSequence()) {
    for (const auto& item : value) MergeMapping(item, what, depth, budget, out);
    return;
  }
  MergeMapping(value, what, depth, budget, out);
}

// Calls fn for every entry of a mapping whose key is a scalar, in the order written, then for
// the entries that merge keys ("<<") bring in and the mapping does not set itself. A key that
// appears twice is an error (the second value would otherwise vanish silently on the next
// write).
void ForEachEntry(const YAML::Node& map, std::string_view what,
                  const std::function<void(const std::string&, const YAML::Node&)>& fn) {
  std::set<std::string> seen;
  std::vector<std::pair<std::string, YAML::Node>> entries;
  std::vector<YAML::Node> merges;
  for (auto it = map.begin(); it != map.end(); ++it) {
    const std::string key = KeyText(it->first, what);
    if (IsMergeKey(it->first)) {
      merges.push_back(it->second);
      continue;
    }
    if (!seen.insert(key).second) {
      throw DecodeError{fmt::format("line {}: {}: key {} appears more than once", LineOf(it->first),
                                    what, text::Quote(key))};
    }
    entries.emplace_back(key, it->second);
  }
  if (merges.size() > 1) {
    throw DecodeError{fmt::format("line {}: {}: key {} appears more than once", LineOf(map), what,
                                  text::Quote("<<"))};
  }
  size_t budget = 0;
  for (const auto& m : merges) MergeInto(m, what, 1, budget, entries);
  for (const auto& [key, value] : entries) fn(key, value);
}

void ValueCounter::Count(const YAML::Mark& mark) {
  if (++count_ > kMaxValues) {
    throw DecodeError{fmt::format("line {}: more than {} values, not a configuration file",
                                  mark.line + 1, kMaxValues)};
  }
}

User DecodeUser(const YAML::Node& node, const std::string& where) {
  User user;
  if (node.IsNull()) return user;
  if (!node.IsMap()) Mismatch(node, where, "a mapping");
  ForEachEntry(node, where, [&](const std::string& key, const YAML::Node& value) {
    if (key == "username") user.Username = ScalarField(value, where + ".username");
    if (key == "refreshToken") user.RefreshToken = ScalarField(value, where + ".refreshToken");
  });
  return user;
}

// An entry that is null in the file becomes a profile with every field empty, so that its
// validation reports each missing field like any other incomplete profile.
Profile DecodeProfile(const YAML::Node& node, const std::string& where) {
  Profile p;
  if (node.IsNull()) return p;
  if (!node.IsMap()) Mismatch(node, where, "a mapping");
  ForEachEntry(node, where, [&](const std::string& key, const YAML::Node& value) {
    const std::string field = where + "." + key;
    if (key == "domain") p.Domain = ScalarField(value, field);
    if (key == "apiURL") p.APIURL = ScalarField(value, field);
    if (key == "issuerURL") p.IssuerURL = ScalarField(value, field);
    if (key == "s3URL") p.S3URL = ScalarField(value, field);
    if (key == "organization") p.Organization = ScalarField(value, field);
    if (key == "project") p.Project = ScalarField(value, field);
    if (key == "region") p.Region = ScalarField(value, field);
    if (key == "user") p.User = DecodeUser(value, field);
  });
  return p;
}

// Only the known keys are visited, each to a fixed depth: values under unknown keys are never
// walked, so aliases (which the parser keeps as shared nodes) can never be expanded into a huge
// tree, and a self-referencing alias cannot send the decoder into a loop.
Config Decode(const YAML::Node& root) {
  Config c;
  if (root.IsNull()) return c;
  if (!root.IsMap()) Mismatch(root, "configuration", "a mapping");
  ForEachEntry(root, "configuration", [&](const std::string& key, const YAML::Node& value) {
    if (key == "formatVersion") c.FormatVersion = ScalarField(value, key);
    if (key == "currentProfile") c.CurrentProfileName = ScalarField(value, key);
    if (key == "profiles") {
      if (value.IsNull()) return;
      if (!value.IsMap()) Mismatch(value, key, "a mapping");
      c.ProfilesPresent = true;
      ForEachEntry(value, key, [&](const std::string& name, const YAML::Node& entry) {
        c.Profiles[name] = std::make_shared<Profile>(DecodeProfile(entry, "profiles." + name));
      });
    }
  });
  return c;
}

// ---- Encoding -------------------------------------------------------------------------------

nlohmann::ordered_json ProfileValue(const Profile& p) {
  nlohmann::ordered_json v = nlohmann::ordered_json::object();
  v["domain"] = p.Domain;
  v["apiURL"] = p.APIURL;
  v["issuerURL"] = p.IssuerURL;
  v["s3URL"] = p.S3URL;
  v["organization"] = p.Organization;
  v["project"] = p.Project;
  v["region"] = p.Region;
  v["user"] = nlohmann::ordered_json::object();
  v["user"]["username"] = p.User.Username;
  v["user"]["refreshToken"] = p.User.RefreshToken;
  return v;
}

}  // namespace

// ---- Profile --------------------------------------------------------------------------------

Status Profile::Valid() const {
  std::vector<std::string> lines;
  auto required = [&](std::string_view field, const std::string& value) {
    if (value.empty()) lines.push_back(ValidationLine("Profile", field, "required"));
  };
  required("Domain", Domain);
  required("APIURL", APIURL);
  required("IssuerURL", IssuerURL);
  required("S3URL", S3URL);
  required("Organization", Organization);
  required("Region", Region);
  TRY(ValidationResult(lines));
  if (Project.empty()) return Fail(ErrNoProjectSelected());
  return Ok();
}

void Profile::PopulateURLsFromDomainAndRegion() {
  if (Domain.empty()) Domain = kDefaultDomain;
  if (Region.empty()) Region = kDefaultRegion;
  APIURL = fmt::format("https://api.{}", Domain);
  S3URL = fmt::format("https://s3.{}.{}", Region, Domain);
  if (Domain == kDefaultDomain) {
    IssuerURL = fmt::format("https://authn.iam.{}/realms/talvo-customer", Domain);
  } else {
    IssuerURL = fmt::format("https://authn.{}/realms/talvo-customer", Domain);
  }
}

std::string Profile::S3ProfileName() const { return Organization + "|" + Domain + "|" + Project; }

// ---- Config ---------------------------------------------------------------------------------

Config NewV1Config() {
  Config c;
  c.FormatVersion = "v1";
  c.ProfilesPresent = true;
  return c;
}

Status Config::Valid() const {
  std::vector<std::string> lines;
  if (FormatVersion.empty()) {
    lines.push_back(ValidationLine("Config", "FormatVersion", "required"));
  } else if (FormatVersion != "v1") {
    lines.push_back(ValidationLine("Config", "FormatVersion", "eq"));
  }
  if (!ProfilesPresent) {
    lines.push_back(ValidationLine("Config", "Profiles", "required"));
  } else if (Profiles.empty()) {
    lines.push_back(ValidationLine("Config", "Profiles", "min"));
  }
  if (CurrentProfileName.empty()) {
    lines.push_back(ValidationLine("Config", "CurrentProfileName", "required"));
  }
  return ValidationResult(lines);
}

Result<std::string> Config::ToYAML() const {
  try {
    std::vector<std::string> names;
    for (const auto& [name, profile] : Profiles) names.push_back(name);
    std::sort(names.begin(), names.end(), yaml::NaturalLess);
    nlohmann::ordered_json profiles = nlohmann::ordered_json::object();
    for (const auto& name : names) {
      const auto& p = Profiles.at(name);
      profiles[name] = p ? ProfileValue(*p) : ProfileValue(Profile{});
    }
    nlohmann::ordered_json doc = nlohmann::ordered_json::object();
    doc["formatVersion"] = FormatVersion;
    doc["profiles"] = std::move(profiles);
    doc["currentProfile"] = CurrentProfileName;
    return yaml::Emit(doc, 2);
  } catch (const std::exception& e) {
    return Fail(Wrap("encoding", Error(e.what())));
  }
}

Status Config::ToFile(const std::string& path) const { return ToFile(*fs::OS(), path); }

Status Config::ToFile(fs::FileSystem& files, const std::string& path) const {
  auto text = ToYAML();
  if (!text) return Fail(Wrap("yaml marshal", text.error()));
  auto target = files.ResolveWriteTarget(path);
  if (!target) return Fail(Wrap("cannot write config file", target.error()));
  if (auto s = files.MkdirAll(fs::DirName(*target), 0755); !s) {
    return Fail(Wrap("cannot create config directory", s.error()));
  }
  if (auto s = files.WriteFileAtomic(*target, *text, {.mode = 0600}); !s) {
    return Fail(Wrap("cannot write config file", s.error()));
  }
  return Ok();
}

Result<NamedProfile> Config::CurrentProfile() const {
  auto it = Profiles.find(CurrentProfileName);
  if (it == Profiles.end() || !it->second) {
    return Fail(fmt::format("currentProfile is set to {} but no such profile found in config",
                            text::Quote(CurrentProfileName)));
  }
  return NamedProfile{it->first, it->second};
}

void Config::SetAndUseProfile(const std::string& name, Profile profile) {
  Profiles[name] = std::make_shared<Profile>(std::move(profile));
  ProfilesPresent = true;
  CurrentProfileName = name;
}

std::string Config::ProfileList() const {
  std::string names;
  for (const auto& [name, profile] : Profiles) names += (names.empty() ? "" : ", ") + name;
  return names;
}

Status Config::DeleteProfile(const std::string& name) {
  if (!Profiles.contains(name)) {
    return Fail(fmt::format("profile {} does not exist; the profiles are: {}", text::Quote(name),
                            ProfileList()));
  }
  if (Profiles.size() == 1) {
    return Fail(fmt::format(
        "profile {} is the only profile, and the config file needs one; log in to another "
        "profile first (talvo login --profile-name NAME), or end this one's sign-in with 'talvo "
        "logout'",
        text::Quote(name)));
  }
  if (name == CurrentProfileName) {
    return Fail(fmt::format(
        "profile {} is the current profile; make another one current first (talvo config "
        "set-profile NAME)",
        text::Quote(name)));
  }
  Profiles.erase(name);
  return Ok();
}

Result<std::string> Config::RefreshToken() const {
  auto it = Profiles.find(CurrentProfileName);
  if (it == Profiles.end() || !it->second) {
    return Fail(fmt::format("profile {} not defined", text::Quote(CurrentProfileName)));
  }
  return it->second->User.RefreshToken;
}

Result<std::string> Config::CurrentOrganization() const {
  auto it = Profiles.find(CurrentProfileName);
  if (it == Profiles.end() || !it->second) {
    return Fail(fmt::format("profile {} not defined", text::Quote(CurrentProfileName)));
  }
  return it->second->Organization;
}

// ---- Reading --------------------------------------------------------------------------------

namespace {

// text with every line break (CR LF, or a CR alone as older editors write it) as one LF. A YAML
// line break may be any of the three; the parser knows only LF and would keep a lone CR inside
// the value it ends.
std::string NormalizedLineBreaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
    } else {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
  }
  return out;
}

}  // namespace

Result<Config> FromYAML(std::string_view data) {
  try {
    const std::string text = NormalizedLineBreaks(data);
    {
      std::istringstream in(text);
      YAML::Parser parser(in);
      ValueCounter counter;
      parser.HandleNextDocument(counter);
    }
    const YAML::Node root = YAML::Load(text);
    return Decode(root);
  } catch (const DecodeError& e) {
    return Fail(Wrap("yaml unmarshal", Error(OneLine(e.message))));
  } catch (const YAML::DeepRecursion& e) {
    // The parser's own text for this case ("bad file") would send the user looking elsewhere.
    return Fail(Wrap("yaml unmarshal",
                     Error(fmt::format("line {}: nested too deeply, not a configuration file",
                                       e.mark.line + 1))));
  } catch (const YAML::Exception& e) {
    std::string text = e.msg.empty() ? std::string("invalid YAML") : e.msg;
    if (!e.mark.is_null()) text = fmt::format("line {}: {}", e.mark.line + 1, text);
    return Fail(Wrap("yaml unmarshal", Error(OneLine(text))));
  } catch (const std::exception& e) {
    return Fail(Wrap("yaml unmarshal", Error(OneLine(e.what()))));
  }
}

Result<Config> FromFile(const std::string& path) {
  return FromFile(Context::Background(), *fs::OS(), path);
}

Result<Config> FromFile(const Context& ctx, fs::FileSystem& files, const std::string& path) {
  auto data = files.ReadFile(ctx, path, kMaxFileSize);
  if (!data) {
    if (Is(data.error(), fs::ErrTooLarge())) {
      return Fail(fmt::format("read {}: file is larger than {} MiB, not a configuration file", path,
                              kMaxFileSize >> 20));
    }
    return Fail(data.error());
  }
  return FromYAML(*data);
}

}  // namespace talvo::config
