/*
 * Tests the printer end to end: each format's output for a sample record, the JSON writer's number
 * and escape rules, the YAML layout, and that YAML output reads back to the same values. Resource
 * has distinct JSON and YAML forms, so the tests can tell which method Print used. Resolve, IsInt,
 * IsFloat and Digits rebuild typed values from yaml-cpp nodes; any string the emitter left plain
 * that looks like a number, boolean or null comes back typed and fails the comparison. Column and
 * table tests cover path walking in CellsOf and the table and wide output, and the last test runs
 * both printers on a thread with a small stack.
 */
#include "pkg/printer/printer.h"

#include <pthread.h>

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/json/read.h"

namespace talvo::printer {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// A record shaped like an API response: JSON and YAML names differ, a generic map inside.
struct Resource {
  std::string id;
  std::string name;
  std::int64_t size = 0;
  json spec = json::object();
  std::vector<std::string> tags;

  // sizeGB versus sizegb, together with the two sort functions, shows in the output which form was
  // printed.
  ordered_json ToJSONValue() const {
    ordered_json v = ordered_json::object();
    v["metadata"] = {{"id", id}, {"name", name}};
    v["sizeGB"] = size;
    v["spec"] = SortedForJSON(spec);
    v["tags"] = tags;
    return v;
  }
  ordered_json ToYAMLValue() const {
    ordered_json v = ordered_json::object();
    v["metadata"] = {{"id", id}, {"name", name}};
    v["sizegb"] = size;
    v["spec"] = SortedForYAML(spec);
    v["tags"] = tags;
    return v;
  }
};

// The name holds '<', '>' and '&', which JSON must escape and YAML may leave. The spec keys b9 and
// b10 order differently in byte order and natural order, and the tag "123" must stay a string.
Resource Sample() {
  Resource r;
  r.id = "vm-1";
  r.name = "web <prod> & co";
  r.size = 1000000;
  r.spec = json::parse(R"({"b10": 1, "b9": [true, null], "a": {"x": "y"}, "B": {}, "c": []})");
  r.tags = {"blue", "123"};
  return r;
}

// Every format gets both list items and a value, so each output also shows that it ignores what it
// does not print.
std::string PrintWith(const std::string& format, std::vector<std::string> items = {"vm-1"}) {
  std::ostringstream out;
  auto p = Printer::New(out);
  p.WithFormat(format).WithListItems(std::move(items)).WithRawStructuredValue(Sample());
  EXPECT_TRUE(p.Print());
  return out.str();
}

TEST(Printer, Formats) {
  EXPECT_EQ(
      PrintWith("json"),
      R"({"metadata":{"id":"vm-1","name":"web \u003cprod\u003e \u0026 co"},"sizeGB":1000000,)"
      R"("spec":{"B":{},"a":{"x":"y"},"b10":1,"b9":[true,null],"c":[]},"tags":["blue","123"]})"
      "\n");
  // YAML puts b9 before b10 (natural order) where JSON above puts b10 first (byte order). "y" and
  // "123" are quoted because plain they would read back as a boolean and an integer.
  EXPECT_EQ(PrintWith("yaml"),
            "metadata:\n"
            "    id: vm-1\n"
            "    name: web <prod> & co\n"
            "sizegb: 1000000\n"
            "spec:\n"
            "    B: {}\n"
            "    a:\n"
            "        x: \"y\"\n"
            "    b9:\n"
            "        - true\n"
            "        - null\n"
            "    b10: 1\n"
            "    c: []\n"
            "tags:\n"
            "    - blue\n"
            "    - \"123\"\n");
  EXPECT_EQ(PrintWith("list", {"a", "b"}), "a\nb\n");
  EXPECT_EQ(PrintWith("list", {}), "");
  // A table needs the columns of the value's kind.
  EXPECT_EQ(PrintWith("table"), "");
  EXPECT_EQ(PrintWith(""), "");
}

TEST(Printer, EmptyListRecord) {
  ordered_json list = {{"items", ordered_json::array()}};
  std::ostringstream json_out, yaml_out;
  ASSERT_TRUE(JSONTo(json_out, list));
  ASSERT_TRUE(YAMLTo(yaml_out, list));
  EXPECT_EQ(json_out.str(), "{\"items\":[]}\n");
  EXPECT_EQ(yaml_out.str(), "items: []\n");
}

TEST(Printer, GenericValueSortsPerFormat) {
  // Byte order puts uppercase "X" first and "x10" before "x9"; natural order compares 9 and 10 as
  // numbers, giving x9 then x10.
  json v = json::parse(R"({"x10": 1, "x9": 2, "X": 3, "x-1": 4})");
  std::ostringstream json_out, yaml_out;
  auto p = GenericValue(v);
  ASSERT_TRUE(Printer::New(json_out).WithFormat("json").WithRawStructuredValue(p).Print());
  ASSERT_TRUE(Printer::New(yaml_out).WithFormat("yaml").WithRawStructuredValue(p).Print());
  EXPECT_EQ(json_out.str(), R"({"X":3,"x-1":4,"x10":1,"x9":2})"
                            "\n");
  EXPECT_EQ(yaml_out.str(), "X: 3\nx-1: 4\nx9: 2\nx10: 1\n");
}

TEST(Printer, MissingValuePrintsNull) {
  std::ostringstream a, b;
  ASSERT_TRUE(Printer::New(a).WithFormat("json").Print());
  ASSERT_TRUE(Printer::New(b).WithFormat("yaml").Print());
  EXPECT_EQ(a.str(), "null\n");
  EXPECT_EQ(b.str(), "null\n");
}

TEST(JSON, ScalarsAndEscapes) {
  struct Case {
    ordered_json value;
    std::string want;
  };
  const std::vector<Case> cases = {
      {json::parse("1000000"), "1000000"},
      {json::parse("1234567890123456789"), "1234567890123456789"},
      {json::parse("18446744073709551615"), "18446744073709551615"},
      {json::parse("-9223372036854775808"), "-9223372036854775808"},
      {json::parse("1.5"), "1.5"},
      {json::parse("2.0"), "2"},
      {json::parse("0.0000001"), "1e-7"},
      {json::parse("1e21"), "1e+21"},
      {json::parse("123456.789"), "123456.789"},
      {"a<b>c&d", R"("a\u003cb\u003ec\u0026d")"},
      {"sep\u2028par\u2029", R"("sep\u2028par\u2029")"},
      {"quote\" back\\ nl\n cr\r tab\t bell\a", R"("quote\" back\\ nl\n cr\r tab\t bell\u0007")"},
      {"ünï ☃ 😀", "\"ünï ☃ 😀\""},
      {std::string("bad\xff\xfe utf8"), R"("bad\ufffd\ufffd utf8")"},
      {ordered_json::object(), "{}"},
      {ordered_json::array(), "[]"},
      {nullptr, "null"},
      {ordered_json{{"z", 1}, {"a", {1, "x", false}}}, R"({"z":1,"a":[1,"x",false]})"},
  };
  for (const auto& tc : cases) {
    std::ostringstream out;
    ASSERT_TRUE(JSONTo(out, tc.value));
    EXPECT_EQ(out.str(), tc.want + "\n");
    // Whatever we write is JSON that reads back to the same value (invalid UTF-8 aside, which
    // comes back as replacement characters).
    const json want = tc.value.is_string() && tc.want.find("\\ufffd") != std::string::npos
                          ? json("bad\ufffd\ufffd utf8")
                          : json(tc.value);
    EXPECT_EQ(json::parse(out.str()), want) << out.str();
  }
}

TEST(YAML, Layout) {
  // Map elements of a list start on the dash line, with their other keys aligned two columns
  // further in. Nested lists start with "- -", and empty collections use flow "{}" and "[]". A
  // final line feed is kept with "|" and stripped with "|-". 2.0 keeps ".0" in YAML, unlike JSON,
  // so it reads back as a float.
  ordered_json v = json::parse(R"({"list": [{"a": 1, "b": {"c": [1, 2]}}, [3, [4]], {}, []]})");
  v["text"] = "first line\nsecond line\n";
  v["chomped"] = "no trailing\nnewline";
  v["float"] = 2.0;
  v["large"] = 1e21;
  v["big"] = json::parse("1234567890123456789");
  std::ostringstream out;
  ASSERT_TRUE(YAMLTo(out, v));
  EXPECT_EQ(out.str(),
            "list:\n"
            "    - a: 1\n"
            "      b:\n"
            "          c:\n"
            "              - 1\n"
            "              - 2\n"
            "    - - 3\n"
            "      - - 4\n"
            "    - {}\n"
            "    - []\n"
            "text: |\n"
            "    first line\n"
            "    second line\n"
            "chomped: |-\n"
            "    no trailing\n"
            "    newline\n"
            "float: 2.0\n"
            "large: 1.0e+21\n"
            "big: 1234567890123456789\n");
}

bool OneOf(const std::string& s, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), s) != words.end();
}

// Skips digits (of the given set) from s[i]; returns how many.
size_t Digits(const std::string& s, size_t& i, std::string_view set = "0123456789") {
  const size_t start = i;
  while (i < s.size() && set.find(s[i]) != std::string_view::npos) ++i;
  return i - start;
}

// Core-schema integers: an optional sign followed by decimal digits, or an unsigned 0o octal or 0x
// hex form. The digits must run to the end of the string.
bool IsInt(const std::string& s) {
  size_t i = 0;
  if (s.starts_with("0o")) return (i = 2, Digits(s, i, "01234567") > 0 && i == s.size());
  if (s.starts_with("0x")) {
    return (i = 2, Digits(s, i, "0123456789abcdefABCDEF") > 0 && i == s.size());
  }
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  return Digits(s, i) > 0 && i == s.size();
}

// Core-schema floats: .inf in three spellings after an optional sign, .nan in three spellings, or
// digits with an optional fraction and exponent and at least one digit on one side of the dot.
bool IsFloat(const std::string& s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  const std::string rest = s.substr(i);
  if (OneOf(rest, {".inf", ".Inf", ".INF"}) || OneOf(s, {".nan", ".NaN", ".NAN"})) return true;
  size_t whole = Digits(s, i);
  size_t frac = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    frac = Digits(s, i);
    if (whole == 0 && frac == 0) return false;
  } else if (whole == 0) {
    return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    if (Digits(s, i) == 0) return false;
  }
  return i == s.size();
}

// Reads a YAML scalar as a typed value with the YAML 1.2 core schema plus the 1.1 booleans (a
// reader of either kind must get a string back from what we write).
json Resolve(const YAML::Node& node) {
  if (node.IsNull()) return nullptr;
  if (node.IsSequence()) {
    json out = json::array();
    for (const auto& item : node) out.push_back(Resolve(item));
    return out;
  }
  if (node.IsMap()) {
    json out = json::object();
    for (const auto& kv : node) out[kv.first.Scalar()] = Resolve(kv.second);
    return out;
  }
  const std::string& s = node.Scalar();
  if (node.Tag() != "?") return s;  // quoted or block scalar: always a string
  if (OneOf(s, {"~", "null", "Null", "NULL"})) return nullptr;
  if (OneOf(s, {"true", "True", "TRUE", "yes", "Yes", "YES", "on", "On", "ON", "y", "Y"})) {
    return true;
  }
  if (OneOf(s, {"false", "False", "FALSE", "no", "No", "NO", "off", "Off", "OFF", "n", "N"})) {
    return false;
  }
  // Octal and hex go through stoll. Decimal text goes through json::parse, so a value beyond
  // int64, such as the uint64 maximum, gets the same type json gave it when it was written.
  if (IsInt(s)) {
    if (s.starts_with("0o")) return std::stoll(s.substr(2), nullptr, 8);
    if (s.starts_with("0x")) return std::stoll(s.substr(2), nullptr, 16);
    // The leading '+' is dropped because JSON number syntax does not allow it.
    return json::parse(s.starts_with("+") ? s.substr(1) : s);
  }
  if (IsFloat(s)) return node.as<double>();
  return s;
}

TEST(YAML, AwkwardStringsReadBack) {
  // Strings that a YAML reader could take as another type, a structure, a comment, an anchor, a
  // tag, a directive or a document marker, plus edge cases of whitespace, line breaks and control
  // characters. Each must be quoted or escaped enough to read back unchanged.
  const std::vector<std::string> strings = {
      "",
      " ",
      "true",
      "False",
      "yes",
      "NO",
      "on",
      "off",
      "y",
      "n",
      "null",
      "~",
      "123",
      "-7",
      "+3",
      "0o17",
      "0x1F",
      "1e3",
      "1.5",
      ".5",
      ".inf",
      "-.Inf",
      ".NaN",
      "1_000",
      "12:30",
      "2024-01-02",
      "2001-12-14 21:59:43.10 -5",
      "- dash",
      "-",
      "? q",
      "?",
      ": colon",
      ":",
      "a: b",
      "a:",
      "a #b",
      "#hash",
      "&anchor",
      "*alias",
      "!tag",
      "|",
      ">",
      "'single'",
      "\"double\"",
      "%percent",
      "@at",
      "`tick",
      "[flow]",
      "{flow}",
      "a, b",
      " lead",
      "trail ",
      "tab\there",
      "\tlead tab",
      "line1\nline2",
      "line\n",
      "\n",
      "\n\n",
      "a\n\n",
      "a\n\nb",
      "  indented\nsecond",
      "first\n  indented",
      "x\n \ny",
      "x\n  ",
      "a\r\nb",
      "bell\a",
      "esc\x1b",
      "del\x7f",
      "nel\u0085",
      "ls\u2028",
      "bom\ufeff",
      "ünïcødé ☃",
      "😀",
      "---",
      "...",
      "--- x",
      "<<",
      "=",
      "a\"b'c\\d",
      "#",
      "a:b",
      "http://x:80/?a=1#f",
      "key: [1]\nnext: {}",
      "# not a comment\n- not a list",
  };
  // Each string as a value in a map, as a key, as a list item and as the whole document.
  ordered_json map = ordered_json::object();
  ordered_json keys = ordered_json::object();
  ordered_json list = ordered_json::array();
  for (size_t i = 0; i < strings.size(); ++i) {
    map["k" + std::to_string(i)] = strings[i];
    // Keys map each string to its index, which puts every awkward string in key position as well.
    keys[strings[i]] = i;
    list.push_back(strings[i]);
  }
  // The nested document repeats the list two map levels down, so quoting and block scalars are
  // also checked under extra indentation.
  std::vector<ordered_json> docs = {map, keys, list, {{"nested", {{"deeper", list}}}}};
  for (const auto& s : strings) docs.push_back(s);
  for (const auto& doc : docs) {
    std::ostringstream out;
    ASSERT_TRUE(YAMLTo(out, doc));
    YAML::Node back;
    try {
      // A parse failure is reported with the emitted text, since Resolve could not run on it.
      back = YAML::Load(out.str());
    } catch (const YAML::Exception& e) {
      FAIL() << e.what() << "\n" << out.str();
    }
    // json(doc) is an nlohmann::json, whose objects are sorted maps, so the comparison ignores key
    // order and checks only values and types.
    EXPECT_EQ(Resolve(back), json(doc)) << out.str();
  }
}

TEST(YAML, OtherScalarsReadBack) {
  // Non-string scalars: 3.0 must keep a decimal point to come back as a float, and 1e-300
  // exercises exponent form at the small end.
  ordered_json doc = {
      {"t", true}, {"f", false},   {"n", nullptr},   {"i", -42}, {"u", 1u},
      {"d", 2.5},  {"whole", 3.0}, {"tiny", 1e-300}, {"e", {}},  {"l", ordered_json::array()}};
  std::ostringstream out;
  ASSERT_TRUE(YAMLTo(out, doc));
  auto back = Resolve(YAML::Load(out.str()));
  EXPECT_EQ(back, json(doc)) << out.str();
  EXPECT_TRUE(back["whole"].is_number_float()) << out.str();
}

TEST(Columns, CellsOfAnItem) {
  using sdk::api::Cell;
  const ordered_json item = ordered_json::parse(R"({
    "metadata": {"id": "vm-1", "userLabels": {"a": "1", "b": "x=y"}},
    "spec": {"diskSize": {"amount": 20, "unit": "GB"},
             "disks": [{"diskRef": "/compute/projects/p/regions/r/disks/d1"},
                       {"diskRef": "/compute/projects/p/regions/r/disks/d2", "bootFrom": true}],
             "running": false, "port": 8080, "ratio": 0.5, "none": null, "empty": [],
             "nested": [["a", "b"], ["c"]], "objects": [{"x": 1, "y": {"z": 2}}]},
    "status": {"state": "Running"}})");
  // Each case runs one column against the same item. CellsOf with wide false still shows it,
  // because none of these columns is marked wide.
  struct Case {
    sdk::api::Column column;
    std::string want;
  } cases[] = {
      {{"ID", "metadata.id"}, "vm-1"},
      {{"STATE", "status.state"}, "Running"},
      // A map as key=value pairs, in the order of the printed form.
      {{"LABELS", "metadata.userLabels"}, "a=1,b=x=y"},
      {{"SIZE", "spec.diskSize", Cell::kAmount}, "20GB"},
      // Through a list: the member of every element that has it.
      {{"DISKS", "spec.disks.diskRef", Cell::kName}, "d1,d2"},
      {{"DISKS", "spec.disks.diskRef"},
       "/compute/projects/p/regions/r/disks/d1,/compute/projects/p/regions/r/disks/d2"},
      {{"BOOT", "spec.disks.bootFrom"}, "true"},
      {{"N", "spec.disks", Cell::kCount}, "2"},
      {{"RUNNING", "spec.running"}, "false"},
      {{"PORT", "spec.port"}, "8080"},
      {{"RATIO", "spec.ratio"}, "0.5"},
      {{"NESTED", "spec.nested"}, "a,b,c"},
      {{"OBJECTS", "spec.objects"}, "x=1,y={\"z\":2}"},
      // A name without slashes is the whole text.
      {{"ID", "metadata.id", Cell::kName}, "vm-1"},
      // Absent, null, empty, or a path that goes on past a value: nothing (none counted).
      {{"X", "spec.missing"}, ""},
      {{"X", "spec.none"}, ""},
      {{"X", "spec.none", Cell::kCount}, "0"},
      {{"X", "spec.empty", Cell::kCount}, "0"},
      {{"X", "spec.missing", Cell::kAmount}, ""},
      {{"X", "spec.port.x"}, ""},
      {{"X", "spec.running", Cell::kAmount}, "false"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.column.path));
    const sdk::api::Column columns[] = {c.column};
    EXPECT_EQ(CellsOf(columns, false, item), std::vector<std::string>{c.want});
  }
}

TEST(Printer, TableAndWideOfAListAndOfAnItem) {
  // LABELS is wide, so table leaves it out and wide shows it between SIZE and STATE.
  const sdk::api::Column columns[] = {{"ID", "metadata.id"},
                                      {"SIZE", "spec.size"},
                                      sdk::api::Wide({"LABELS", "metadata.userLabels"}),
                                      {"STATE", "status.state"}};
  // The second item has no labels, size or status, and its id holds an ESC sequence.
  const json list = json::parse(R"({"items": [
      {"metadata": {"id": "disk-1", "userLabels": {"team": "web"}}, "spec": {"size": 20},
       "status": {"state": "Ready"}},
      {"metadata": {"id": "d2\u001b[2J"}, "spec": {}}]})");
  auto print = [&](const std::string& format, const json& value, bool is_list,
                   std::optional<size_t> width = std::nullopt) {
    std::ostringstream out;
    EXPECT_TRUE(Printer::New(out)
                    .WithFormat(format)
                    .WithRawStructuredValue(GenericValue(value))
                    .WithColumns(columns, is_list)
                    .WithWidth(width)
                    .Print());
    return out.str();
  };
  // Missing values give empty cells, and the id's ESC appears as the four characters \x1b, which
  // widens the ID column to fit.
  EXPECT_EQ(print("table", list, true),
            "ID         SIZE  STATE\n"
            "--         ----  -----\n"
            "disk-1     20    Ready\n"
            "d2\\x1b[2J        \n");
  EXPECT_EQ(print("wide", list, true),
            "ID         SIZE  LABELS    STATE\n"
            "--         ----  ------    -----\n"
            "disk-1     20    team=web  Ready\n"
            "d2\\x1b[2J                  \n");
  EXPECT_EQ(print("table", list.at("items").at(0), false),
            "ID      SIZE  STATE\n"
            "--      ----  -----\n"
            "disk-1  20    Ready\n");
  // A list without items is a table of headers; so is a value that is no list.
  EXPECT_EQ(print("table", json::parse(R"({"items": []})"), true),
            "ID  SIZE  STATE\n--  ----  -----\n");
  // null is not an object with "items", so only the headers print.
  EXPECT_EQ(print("table", json::parse("null"), true), "ID  SIZE  STATE\n--  ----  -----\n");
  // Cut to a width.
  EXPECT_EQ(print("table", list.at("items").at(0), false, 12),
            "ID      SIZE\n"
            "--      ----\n"
            "disk-1  20  \n");
}

TEST(Printer, ListEscapesControlCharactersInIdentifiers) {
  std::ostringstream out;
  ASSERT_TRUE(Printer::New(out)
                  .WithFormat("list")
                  .WithListItems({"disk-1", "x\x1b[2J", "\x1b]0;title\x07", "a\nb", "h\xc3\xa9"})
                  .Print());
  // Control characters become \x escapes and a line feed becomes \n, while the two-byte UTF-8
  // sequence passes through unchanged.
  EXPECT_EQ(out.str(), "disk-1\nx\\x1b[2J\n\\x1b]0;title\\x07\na\\nb\nh\xc3\xa9\n");
}

TEST(Printer, WriteFailureIsReported) {
  std::ostringstream out;
  // With badbit set before printing, the check in Written fails even though the items were
  // inserted.
  out.setstate(std::ios::badbit);
  auto s = Printer::New(out).WithFormat("list").WithListItems({"a"}).Print();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message(), "cannot write output");
}

// Runs fn on a thread with a stack of the given size.
void OnSmallStack(size_t bytes, void (*fn)(void*), void* arg) {
  // The function and its argument are packed into one struct, because pthread_create passes a
  // single void*.
  struct Call {
    void (*fn)(void*);
    void* arg;
  } call{fn, arg};
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, bytes), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void* p) -> void* {
                  auto* c = static_cast<Call*>(p);
                  c->fn(c->arg);
                  return nullptr;
                },
                &call),
            0);
  // Joining before returning keeps call, which lives in this frame, alive for as long as the
  // thread uses it.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

// Every document a reader hands over nests at most talvo::json::kMaxDepth levels (the reader
// refuses deeper ones); the printers recurse once per level, and at that depth they fit easily in a
// stack of 2 MiB, a quarter of the usual main thread's.
TEST(Printer, DeepestReadableDocumentPrintsOnASmallStack) {
  std::string text;
  // Opens kMaxDepth levels, '[' on even levels and '{"k":' on odd ones. The loop below closes them
  // in reverse order with the matching bracket.
  for (size_t i = 0; i < talvo::json::kMaxDepth; ++i) text += i % 2 == 0 ? "[" : "{\"k\":";
  // The innermost string holds an ESC written as an escape in the JSON source, so both printers
  // have to escape it again.
  text += "\"\\u001b[2J\"";
  for (size_t i = talvo::json::kMaxDepth; i > 0; --i) text += (i - 1) % 2 == 0 ? "]" : "}";

  // Results come back through this struct's fields, which the assertions on the main thread check
  // after the join.
  struct Outcome {
    std::string text;
    std::string json_out, yaml_out;
    bool json_ok = false, yaml_ok = false;
  } o{text, "", "", false, false};
  OnSmallStack(
      2u << 20,
      [](void* p) {
        auto* o = static_cast<Outcome*>(p);
        auto doc = talvo::json::Parse(o->text);
        // A parse failure leaves both flags false, which the assertions below then report.
        if (!doc) return;
        std::ostringstream j, y;
        auto v = GenericValue(*doc);
        o->json_ok = bool(Printer::New(j).WithFormat("json").WithRawStructuredValue(v).Print());
        o->yaml_ok = bool(Printer::New(y).WithFormat("yaml").WithRawStructuredValue(v).Print());
        o->json_out = j.str();
        o->yaml_out = y.str();
      },
      &o);
  ASSERT_TRUE(o.json_ok);
  ASSERT_TRUE(o.yaml_ok);
  // Compact JSON with the same escape reproduces the input text exactly.
  EXPECT_EQ(o.json_out, text + "\n");
  // The YAML form holds every level (a "k:" for each object) and the innermost text, escaped.
  size_t keys = 0;
  for (size_t at = o.yaml_out.find("k:"); at != std::string::npos;
       at = o.yaml_out.find("k:", at + 1)) {
    ++keys;
  }
  // Half of the levels are objects, so there are kMaxDepth / 2 keys (rounded down).
  EXPECT_EQ(keys, talvo::json::kMaxDepth / 2);
  EXPECT_NE(o.yaml_out.find("[2J"), std::string::npos);
  // "[2J" is present but no raw ESC byte is, so the YAML emitter escaped the control character.
  EXPECT_EQ(o.yaml_out.find('\x1b'), std::string::npos);
}

}  // namespace
}  // namespace talvo::printer
