#include "apps/tarvolen/src/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tarvolen {
namespace {

TEST(JsonNumber, Forms) {
  struct Case {
    double value;
    const char* text;
  };
  const double inf = std::numeric_limits<double>::infinity();
  for (const Case& c : {
           Case{590000.0, "590000.0"},
           Case{123456789012345.0, "123456789012345.0"},
           Case{9999999999999998.0, "9999999999999998.0"},  // largest whole value below 1e16
           Case{1e16, "1e16"},
           Case{-2.5e20, "-2.5e20"},
           Case{1.7976931348623157e308, "1.7976931348623157e308"},
           Case{0.00001, "0.00001"},  // the smallest magnitude still written plainly
           Case{9.999999999999999e-6, "9.999999999999999e-6"},
           Case{1.5e-7, "1.5e-7"},
           Case{5e-324, "5e-324"},
           Case{0.1, "0.1"},
           Case{-12.5, "-12.5"},
           Case{0.0, "0.0"},
           Case{std::nan(""), "null"},
           Case{inf, "null"},
           Case{-inf, "null"},
       }) {
    EXPECT_EQ(json_number(c.value), c.text) << c.text;
  }
}

TEST(JsonString, Escapes) {
  struct Case {
    std::string_view in;
    const char* out;
  };
  using namespace std::string_view_literals;
  for (const Case& c : {
           Case{"plain / text"sv, R"("plain / text")"},
           Case{"say \"hi\" \\ there"sv, R"("say \"hi\" \\ there")"},
           Case{"\b\f\n\r\t"sv, R"("\b\f\n\r\t")"},
           Case{"\x01\x1f\0"sv, R"("\u0001\u001f\u0000")"},
           Case{"\x1b[0m"sv, R"("\u001b[0m")"},
           Case{"\x7f"sv, "\"\x7f\""},
           Case{"रिलायंस ₹ 🏛️"sv, "\"रिलायंस ₹ 🏛️\""},
       }) {
    const auto quoted = json_string(c.in);
    ASSERT_TRUE(quoted) << c.out;
    EXPECT_EQ(*quoted, c.out);
  }
}

TEST(JsonString, RejectsInvalidUtf8) {
  for (std::string_view bad : {"\xff", "ab\xe2\x82", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\x80"}) {
    EXPECT_FALSE(json_string(bad)) << testing::PrintToString(std::string(bad));
  }
}

TEST(WriteJson, PrettyPrintsNestedValuesInOrder) {
  const JsonValue value{JsonObject{
      {"zeta", JsonValue{1.0}},
      {"alpha", JsonValue{JsonArray{JsonValue{true}, JsonValue{nullptr}, JsonValue{JsonArray{}}}}},
      {"empty", JsonValue{JsonObject{}}},
      {"name", JsonValue{std::string("x")}},
  }};
  const auto text = write_json(value);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "{\n"
            "  \"zeta\": 1.0,\n"
            "  \"alpha\": [\n"
            "    true,\n"
            "    null,\n"
            "    []\n"
            "  ],\n"
            "  \"empty\": {},\n"
            "  \"name\": \"x\"\n"
            "}");
  EXPECT_EQ(write_json(JsonValue{JsonArray{}}).value_or("?"), "[]");
}

TEST(WriteJson, FailsOnInvalidUtf8KeyOrValue) {
  EXPECT_FALSE(write_json(JsonValue{JsonObject{{"k\xff", JsonValue{1.0}}}}));
  EXPECT_FALSE(write_json(JsonValue{JsonArray{JsonValue{std::string("\xc3")}}}));
}

}  // namespace
}  // namespace tarvolen
