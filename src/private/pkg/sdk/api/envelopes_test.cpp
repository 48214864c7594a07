/*
 * Checks the envelope records in three ways. Request envelopes are marshalled and compared byte
 * for byte, covering null, empty and present labels, resource versions, a spec of NoSpec and
 * object-style bodies. A sample disk body is decoded to show that names match regardless of case,
 * unknown members are dropped and 64-bit integers and generic values are kept. The same decoded
 * records are then printed in JSON and YAML forms, showing that members keep table order while map
 * keys are sorted differently per form.
 */
#include "private/pkg/sdk/api/envelopes.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace talvo::sdk::api {
namespace {

// Its one member is OmitEmpty, so the default instance writes {} and the set one writes
// {"zone":"z1"}.
struct TinySpec {
  std::string zone;
  static constexpr auto Members() {
    return json::Describe(json::OmitEmpty("zone", &TinySpec::zone));
  }
};

// If marshalling fails, the failure is recorded in the test and an empty string is returned, so
// the case comparison fails as well.
std::string Body(const auto& record) {
  auto out = json::Marshal(record);
  EXPECT_TRUE(out.has_value());
  return out.value_or("");
}

// SystemLabels and ResourceVersion are left unset, so every body built from this writes
// "systemLabels":null and has no "resourceVersion".
RegionalMetadataRequest Meta(std::optional<LabelMap> labels) {
  RegionalMetadataRequest m;
  m.ID = "d1";
  m.Project = "p";
  m.Region = "r";
  m.UserLabels = std::move(labels);
  return m;
}

TEST(RequestEnvelopes, BodiesByteForByte) {
  // These two specs give the bodies "spec":{"zone":"z1"} and "spec":{}.
  TinySpec zone{"z1"}, empty;
  RegionalMetadataRequest with_version = Meta(std::nullopt);
  with_version.ResourceVersion = "7";
  // A present but empty map is written as {}, unlike the null that an absent map gives.
  with_version.SystemLabels = StringMap{};
  GlobalProjectMetadataRequest project_meta;
  project_meta.ID = "k1";
  project_meta.Project = "p";
  GlobalMetadataRequest global_meta;
  global_meta.ID = "proj";
  global_meta.UserLabels = LabelMap{{"a", "1"}};

  struct Case {
    const char* name;
    std::string got;
    std::string want;
  };
  // Label keys are written in byte order, so "B" comes before "a" and "b". A spec given as {} is
  // written as null, the same as NoSpec. Object-style requests put apiVersion before kind. Their
  // create metadata has no labels, and their update metadata writes null when no map is given.
  const std::vector<Case> cases = {
      {"create: labels null, no resourceVersion",
       Body(RegionalResourceRequest{"Disk", "compute/v1beta1", Meta(std::nullopt), zone}),
       R"({"kind":"Disk","apiVersion":"compute/v1beta1","metadata":{"id":"d1","project":"p",)"
       R"("region":"r","userLabels":null,"systemLabels":null},"spec":{"zone":"z1"}})"},
      {"update: set label as string, dropped label as null, keys in byte order",
       Body(RegionalResourceRequest{"Disk", "compute/v1beta1",
                                    Meta(LabelMap{{"b", std::nullopt}, {"a", "1"}, {"B", ""}}),
                                    empty}),
       R"({"kind":"Disk","apiVersion":"compute/v1beta1","metadata":{"id":"d1","project":"p",)"
       R"("region":"r","userLabels":{"B":"","a":"1","b":null},"systemLabels":null},"spec":{}})"},
      {"update with an empty label map sends {}; no spec is null",
       Body(RegionalResourceRequest{"PublicIP", "networking/v1beta1", Meta(LabelMap{}), NoSpec{}}),
       R"({"kind":"PublicIP","apiVersion":"networking/v1beta1","metadata":{"id":"d1",)"
       R"("project":"p","region":"r","userLabels":{},"systemLabels":null},"spec":null})"},
      {"resourceVersion written when set; a present empty map is {}",
       Body(RegionalResourceRequest{"Disk", "compute/v1beta1", with_version, {}}),
       R"({"kind":"Disk","apiVersion":"compute/v1beta1","metadata":{"id":"d1","project":"p",)"
       R"("region":"r","userLabels":null,"systemLabels":{},"resourceVersion":"7"},"spec":null})"},
      {"project-scoped create",
       Body(GlobalProjectResourceRequest{"APIKey", "velmo/v1beta2", project_meta, empty}),
       R"({"kind":"APIKey","apiVersion":"velmo/v1beta2","metadata":{"id":"k1","project":"p",)"
       R"("userLabels":null,"systemLabels":null},"spec":{}})"},
      {"global metadata", Body(global_meta),
       R"({"id":"proj","userLabels":{"a":"1"},"systemLabels":null})"},
      {"object-style create: four members, metadata without labels",
       Body(ObjectCreateRequest{"storage/v1", "Bucket", {"b1", "p", "r"}, empty}),
       R"({"apiVersion":"storage/v1","kind":"Bucket","metadata":{"id":"b1","project":"p",)"
       R"("region":"r"},"spec":{}})"},
      {"object-style update: userLabels, no systemLabels",
       Body(ObjectUpdateRequest{"storage/v1",
                                "Bucket",
                                {{"b1", "p", "r"}, LabelMap{{"keep", "v"}, {"drop", std::nullopt}}},
                                empty}),
       R"({"apiVersion":"storage/v1","kind":"Bucket","metadata":{"id":"b1","project":"p",)"
       R"("region":"r","userLabels":{"drop":null,"keep":"v"}},"spec":{}})"},
      {"object-style update without a map",
       Body(ObjectUpdateRequest{"storage/v1", "Bucket", {{"b1", "p", "r"}, std::nullopt}, {}}),
       R"({"apiVersion":"storage/v1","kind":"Bucket","metadata":{"id":"b1","project":"p",)"
       R"("region":"r","userLabels":null},"spec":null})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

// A failed decode is reported with its message, and a default T is returned so the test can go on.
template <typename T>
T Decoded(std::string_view body) {
  auto r = json::Decode<T>(body);
  EXPECT_TRUE(r.has_value()) << r.error().Message();
  return r.value_or(T{});
}

// `dump()` with no indent gives compact JSON, so the printed forms can be compared as single
// strings.
std::string Printed(const auto& record, json::Form form) {
  return json::Print(record, form).dump();
}

// The body is built to exercise the lenient reads. "Kind" is capitalised, "extra" is unknown, and
// the label keys "a9" and "a10" sort differently by bytes and naturally. The generation is an odd
// value above 2^53, which a double cannot hold exactly. The spec is nested and generic.
const char* kDiskBody = R"({
  "Kind": "Disk", "apiVersion": "compute/v1beta1", "extra": true,
  "metadata": {"id": "d1", "uid": "u-1", "userLabels": {"z": "1", "a10": "x", "a9": "y"},
    "systemLabels": null, "creationTimestamp": "2024-01-02T03:04:05Z",
    "generation": 9007199254740993, "project": "p", "region": "r", "resourceVersion": "5"},
  "spec": {"size": 1000000, "b": {"y": 1, "x": [1.5, "<s>", null]}, "a": false},
  "status": null
})";

TEST(ResponseEnvelopes, ReadsLenientlyAndKeepsGenericValues) {
  auto r = Decoded<RegionalResourceResponse>(kDiskBody);
  EXPECT_EQ(r.Kind, "Disk");
  // The generation is read back exactly, so it is parsed as a 64-bit integer and never passed
  // through a double.
  EXPECT_EQ(r.Metadata.Generation, 9007199254740993LL);
  ASSERT_TRUE(r.GetUserLabels().has_value());
  EXPECT_EQ(r.GetUserLabels()->at("a10"), "x");
  // A null systemLabels decodes as an absent optional, not as an empty map.
  EXPECT_FALSE(r.Metadata.SystemLabels.has_value());
  EXPECT_EQ(r.Spec.Get().at("size").get<int64_t>(), 1000000);
  // The integer inside the generic spec stays an integer, not a floating-point number.
  EXPECT_TRUE(r.Spec.Get().at("size").is_number_integer());
  EXPECT_TRUE(r.Status.IsNull());

  auto no_labels = Decoded<RegionalResourceResponse>(R"({"metadata":{"userLabels":null}})");
  EXPECT_FALSE(no_labels.GetUserLabels().has_value());

  // A fraction where a 64-bit integer is expected fails, and the message names each enclosing
  // member in turn.
  auto err = json::Decode<RegionalResourceResponse>(R"({"metadata":{"generation":1.5}})");
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().Message(),
            "member \"metadata\": member \"generation\": cannot read number 1.5 as 64-bit integer");
}

// JSON sorts keys by bytes, so "a10" comes before "a9" because '1' is less than '9'. Generic spec
// keys are sorted too, as "a", "b", "size", while arrays keep their order.
TEST(ResponseEnvelopes, PrintingFormsKeepEveryMemberInRecordOrder) {
  auto r = Decoded<RegionalResourceResponse>(kDiskBody);
  EXPECT_EQ(Printed(r, json::Form::kJSON),
            R"({"kind":"Disk","apiVersion":"compute/v1beta1","metadata":{"id":"d1","uid":"u-1",)"
            R"("userLabels":{"a10":"x","a9":"y","z":"1"},"systemLabels":null,)"
            R"("creationTimestamp":"2024-01-02T03:04:05Z","generation":9007199254740993,)"
            R"("project":"p","region":"r","resourceVersion":"5"},)"
            R"("spec":{"a":false,"b":{"x":[1.5,"<s>",null],"y":1},"size":1000000},"status":null})");
  // YAML: the same names and order, maps in natural order.
  EXPECT_EQ(Printed(r, json::Form::kYAML),
            R"({"kind":"Disk","apiVersion":"compute/v1beta1","metadata":{"id":"d1","uid":"u-1",)"
            R"("userLabels":{"a9":"y","a10":"x","z":"1"},"systemLabels":null,)"
            R"("creationTimestamp":"2024-01-02T03:04:05Z","generation":9007199254740993,)"
            R"("project":"p","region":"r","resourceVersion":"5"},)"
            R"("spec":{"a":false,"b":{"x":[1.5,"<s>",null],"y":1},"size":1000000},"status":null})");

  // A default record still prints every member. Absent label maps print as null, and the default
  // spec and status print as null.
  RegionalResourceResponse empty;
  EXPECT_EQ(Printed(empty, json::Form::kJSON),
            R"({"kind":"","apiVersion":"","metadata":{"id":"","uid":"","userLabels":null,)"
            R"("systemLabels":null,"creationTimestamp":"","generation":0,"project":"",)"
            R"("region":"","resourceVersion":""},"spec":null,"status":null})");
}

// Data is appended after the base envelope members, so it is printed last, after status, even
// though it was absent from the base record.
TEST(ResponseEnvelopes, DataListsAndProjectScoped) {
  auto secret = Decoded<RegionalResourceResponseWithData>(
      R"({"kind":"BucketServiceAccountSecret","metadata":{"id":"s",)"
      R"("userLabels":{"k":"v"}},"data":{"secret":"x","accessKey":"y"}})");
  EXPECT_EQ(secret.GetUserLabels()->at("k"), "v");
  const auto printed = json::Print(secret, json::Form::kJSON);
  std::vector<std::string> keys;
  for (const auto& [k, _] : printed.items()) keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"kind", "apiVersion", "metadata", "spec", "status", "data"}));
  // The generic data object is printed with sorted keys, so "accessKey" comes before "secret".
  EXPECT_EQ(printed.at("data").dump(), R"({"accessKey":"y","secret":"x"})");

  auto list = Decoded<RegionalResourceListResponse>(R"({"items":[]})");
  EXPECT_EQ(Printed(list, json::Form::kYAML), R"({"items":[]})");
  // A body with no "items" member still prints "items" as an empty list, because the member is
  // Always.
  EXPECT_EQ(Printed(Decoded<RegionalResourceListResponse>("{}"), json::Form::kJSON),
            R"({"items":[]})");
  // "Items" with a capital letter is matched to "items", and the order of the list is kept.
  list = Decoded<RegionalResourceListResponse>(R"({"Items":[{"kind":"A"},{"kind":"B"}]})");
  ASSERT_EQ(list.Items.size(), 2u);
  EXPECT_EQ(json::Print(list, json::Form::kJSON).at("items").at(1).at("kind"), "B");

  // Project-scoped metadata has no region or resourceVersion. It prints id and project first, then
  // the shared members, with unset ones at their defaults.
  auto keys_list = Decoded<GlobalProjectResourceListResponse>(
      R"({"items":[{"kind":"APIKey","metadata":{"id":"k","project":"p","generation":2}}]})");
  const auto item = json::Print(keys_list, json::Form::kJSON).at("items").at(0);
  EXPECT_EQ(item.at("metadata").dump(),
            R"({"id":"k","project":"p","uid":"","userLabels":null,"systemLabels":null,)"
            R"("creationTimestamp":"","generation":2})");
}

}  // namespace
}  // namespace talvo::sdk::api
