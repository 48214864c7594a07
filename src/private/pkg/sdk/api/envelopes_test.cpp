#include "private/pkg/sdk/api/envelopes.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "private/pkg/sdk/fqid/fqid.h"

namespace talvo::sdk::api {
namespace {

struct TinySpec {
  std::string zone;
  void WriteJSON(json::Writer& w) const { json::Object(w).OmitEmpty("zone", zone); }
};

std::string Body(const auto& record) {
  auto out = MarshalBody(record);
  EXPECT_TRUE(out.has_value());
  return out.value_or("");
}

TEST(RequestEnvelopes, BodiesByteForByte) {
  ObjectStyleRequest object_create;
  object_create.APIVersion = "storage/v1";
  object_create.Kind = "Bucket";
  object_create.ID = "b1";
  object_create.Project = "p";
  object_create.Region = "r";
  object_create.Spec = SpecOf(TinySpec{});
  ObjectStyleRequest object_update = object_create;
  object_update.WithUserLabels = true;
  object_update.UserLabels = LabelMap{{"keep", "v"}, {"drop", std::nullopt}};
  ObjectStyleRequest object_update_no_map = object_create;
  object_update_no_map.WithUserLabels = true;
  object_update_no_map.Spec = nullptr;
  RegionalResourceRequest with_version =
      NewRegionalRequest("Disk", "compute/v1beta1", "p", "r", "d1", std::nullopt, nullptr);
  with_version.Metadata.ResourceVersion = "7";
  with_version.Metadata.SystemLabels = StringMap{};

  struct Case {
    const char* name;
    std::string got;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"create: labels null, no resourceVersion",
       Body(NewRegionalRequest("Disk", "compute/v1beta1", "p", "r", "d1", std::nullopt,
                               SpecOf(TinySpec{"z1"}))),
       R"({"kind":"Disk","apiVersion":"compute/v1beta1","metadata":{"id":"d1","project":"p",)"
       R"("region":"r","userLabels":null,"systemLabels":null},"spec":{"zone":"z1"}})"},
      {"update: set label as string, dropped label as null, keys in byte order",
       Body(NewRegionalRequest("Disk", "compute/v1beta1", "p", "r", "d1",
                               LabelMap{{"b", std::nullopt}, {"a", "1"}, {"B", ""}},
                               SpecOf(TinySpec{}))),
       R"({"kind":"Disk","apiVersion":"compute/v1beta1","metadata":{"id":"d1","project":"p",)"
       R"("region":"r","userLabels":{"B":"","a":"1","b":null},"systemLabels":null},"spec":{}})"},
      {"update with an empty label map sends {}",
       Body(NewRegionalRequest("PublicIP", "networking/v1beta1", "p", "r", "ip", LabelMap{},
                               nullptr)),
       R"({"kind":"PublicIP","apiVersion":"networking/v1beta1","metadata":{"id":"ip",)"
       R"("project":"p","region":"r","userLabels":{},"systemLabels":null},"spec":null})"},
      {"resourceVersion written when set; a present empty map is {}", Body(with_version),
       R"({"kind":"Disk","apiVersion":"compute/v1beta1","metadata":{"id":"d1","project":"p",)"
       R"("region":"r","userLabels":null,"systemLabels":{},"resourceVersion":"7"},"spec":null})"},
      {"project-scoped create",
       Body(NewGlobalProjectRequest("APIKey", "velmo/v1beta2", "p", "k1", std::nullopt,
                                    SpecOf(TinySpec{}))),
       R"({"kind":"APIKey","apiVersion":"velmo/v1beta2","metadata":{"id":"k1","project":"p",)"
       R"("userLabels":null,"systemLabels":null},"spec":{}})"},
      {"global metadata", Body(GlobalMetadataRequest{"proj", LabelMap{{"a", "1"}}, {}, ""}),
       R"({"id":"proj","userLabels":{"a":"1"},"systemLabels":null})"},
      {"object-style create: four members, metadata without labels", Body(object_create),
       R"({"apiVersion":"storage/v1","kind":"Bucket","metadata":{"id":"b1","project":"p",)"
       R"("region":"r"},"spec":{}})"},
      {"object-style update: userLabels, no systemLabels", Body(object_update),
       R"({"apiVersion":"storage/v1","kind":"Bucket","metadata":{"id":"b1","project":"p",)"
       R"("region":"r","userLabels":{"drop":null,"keep":"v"}},"spec":{}})"},
      {"object-style update without a map", Body(object_update_no_map),
       R"({"apiVersion":"storage/v1","kind":"Bucket","metadata":{"id":"b1","project":"p",)"
       R"("region":"r","userLabels":null},"spec":null})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(RequestEnvelopes, SpecWriterFailureIsAMarshalError) {
  auto req = NewRegionalRequest("X", "v", "p", "r", "n", std::nullopt, [](json::Writer& w) {
    w.Fail(Error("year outside 0 to 9999"));
    w.Null();
  });
  auto body = MarshalBody(req);
  ASSERT_FALSE(body.has_value());
  EXPECT_EQ(body.error().Message(), "marshal: year outside 0 to 9999");
}

const char* kDiskBody = R"({
  "Kind": "Disk", "apiVersion": "compute/v1beta1", "extra": true,
  "metadata": {"id": "d1", "uid": "u-1", "userLabels": {"z": "1", "a10": "x", "a9": "y"},
    "systemLabels": null, "creationTimestamp": "2024-01-02T03:04:05Z",
    "generation": 9007199254740993, "project": "p", "region": "r", "resourceVersion": "5"},
  "spec": {"size": 1000000, "b": {"y": 1, "x": [1.5, "<s>", null]}, "a": false},
  "status": null
})";

TEST(ResponseEnvelopes, ReadsLenientlyAndKeepsGenericValues) {
  RegionalResourceResponse r;
  auto st = r.UnmarshalJSON(kDiskBody);
  ASSERT_TRUE(st.has_value()) << st.error().Message();
  EXPECT_EQ(r.Kind, "Disk");
  EXPECT_EQ(r.Metadata.Generation, 9007199254740993LL);
  ASSERT_TRUE(r.GetUserLabels().has_value());
  EXPECT_EQ(r.GetUserLabels()->at("a10"), "x");
  EXPECT_FALSE(r.Metadata.SystemLabels.has_value());
  EXPECT_EQ(r.Spec.Get().at("size").get<int64_t>(), 1000000);
  EXPECT_TRUE(r.Spec.Get().at("size").is_number_integer());
  EXPECT_TRUE(r.Status.IsNull());

  RegionalResourceResponse no_labels;
  ASSERT_TRUE(no_labels.UnmarshalJSON(R"({"metadata":{"userLabels":null}})").has_value());
  EXPECT_FALSE(no_labels.GetUserLabels().has_value());

  RegionalResourceResponse bad;
  auto err = bad.UnmarshalJSON(R"({"metadata":{"generation":1.5}})");
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().Message(),
            "member \"metadata\": member \"generation\": cannot read number 1.5 as 64-bit integer");
}

TEST(ResponseEnvelopes, PrintingFormsKeepEveryMemberInRecordOrder) {
  RegionalResourceResponse r;
  ASSERT_TRUE(r.UnmarshalJSON(kDiskBody).has_value());
  EXPECT_EQ(r.ToJSONValue().dump(),
            R"({"kind":"Disk","apiVersion":"compute/v1beta1","metadata":{"id":"d1","uid":"u-1",)"
            R"("userLabels":{"a10":"x","a9":"y","z":"1"},"systemLabels":null,)"
            R"("creationTimestamp":"2024-01-02T03:04:05Z","generation":9007199254740993,)"
            R"("project":"p","region":"r","resourceVersion":"5"},)"
            R"("spec":{"a":false,"b":{"x":[1.5,"<s>",null],"y":1},"size":1000000},"status":null})");
  // YAML: the same names and order, maps in natural order.
  EXPECT_EQ(r.ToYAMLValue().dump(),
            R"({"kind":"Disk","apiVersion":"compute/v1beta1","metadata":{"id":"d1","uid":"u-1",)"
            R"("userLabels":{"a9":"y","a10":"x","z":"1"},"systemLabels":null,)"
            R"("creationTimestamp":"2024-01-02T03:04:05Z","generation":9007199254740993,)"
            R"("project":"p","region":"r","resourceVersion":"5"},)"
            R"("spec":{"a":false,"b":{"x":[1.5,"<s>",null],"y":1},"size":1000000},"status":null})");

  RegionalResourceResponse empty;
  EXPECT_EQ(empty.ToJSONValue().dump(),
            R"({"kind":"","apiVersion":"","metadata":{"id":"","uid":"","userLabels":null,)"
            R"("systemLabels":null,"creationTimestamp":"","generation":0,"project":"",)"
            R"("region":"","resourceVersion":""},"spec":null,"status":null})");
}

TEST(ResponseEnvelopes, DataListsAndProjectScoped) {
  RegionalResourceResponseWithData secret;
  ASSERT_TRUE(
      secret
          .UnmarshalJSON(R"({"kind":"BucketServiceAccountSecret","metadata":{"id":"s",)"
                         R"("userLabels":{"k":"v"}},"data":{"secret":"x","accessKey":"y"}})")
          .has_value());
  EXPECT_EQ(secret.GetUserLabels()->at("k"), "v");
  const auto printed = secret.ToJSONValue();
  std::vector<std::string> keys;
  for (const auto& [k, _] : printed.items()) keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"kind", "apiVersion", "metadata", "spec", "status", "data"}));
  EXPECT_EQ(printed.at("data").dump(), R"({"accessKey":"y","secret":"x"})");

  RegionalResourceListResponse list;
  ASSERT_TRUE(list.UnmarshalJSON(R"({"items":[]})").has_value());
  EXPECT_EQ(list.ToYAMLValue().dump(), R"({"items":[]})");
  ASSERT_TRUE(list.UnmarshalJSON(R"({"Items":[{"kind":"A"},{"kind":"B"}]})").has_value());
  ASSERT_EQ(list.Items.size(), 2u);
  EXPECT_EQ(list.ToJSONValue().at("items").at(1).at("kind"), "B");

  GlobalProjectResourceListResponse keys_list;
  ASSERT_TRUE(keys_list
                  .UnmarshalJSON(R"({"items":[{"kind":"APIKey","metadata":{"id":"k","project":"p",)"
                                 R"("generation":2}}]})")
                  .has_value());
  const auto item = keys_list.ToJSONValue().at("items").at(0);
  EXPECT_EQ(item.at("metadata").dump(),
            R"({"id":"k","project":"p","uid":"","userLabels":null,"systemLabels":null,)"
            R"("creationTimestamp":"","generation":2})");
}

TEST(FQID, Formats) {
  EXPECT_EQ(fqid::Compute("p", "se-sto", "disks", "d1"),
            "/compute/projects/p/regions/se-sto/disks/d1");
  EXPECT_EQ(fqid::Networking("p", "r", "securityGroups", "sg"),
            "/networking/projects/p/regions/r/securityGroups/sg");
}

}  // namespace
}  // namespace talvo::sdk::api
