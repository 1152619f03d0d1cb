/*
 * Fixes the rules of the JSON helpers: which values count as on, how a value becomes trimmed text,
 * how a member lookup falls back, and how a value is written on one line.
 */
#include "base/json.hpp"

#include <gtest/gtest.h>

namespace quillfen {
namespace {

TEST(IsOn, FollowsTheOnOffRule) {
    // Emptiness decides for text and containers, so "false", "0" and [0] are on; zero is off in
    // both number forms.
    const std::vector<std::pair<Json, bool>> cases = {
        {Json(false), false},          {Json(nullptr), false},        {Json(0), false},
        {Json(0.0), false},            {Json(""), false},             {Json::array(), false},
        {Json::object(), false},       {Json(true), true},            {Json(1), true},
        {Json(-1), true},              {Json(0.5), true},             {Json("false"), true},
        {Json("0"), true},             {Json::array({0}), true},      {Json::object({{"a", 0}}), true},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(is_on(value), expected) << value.dump();
    }
}

TEST(AsTrimmedText, ConvertsAndTrims) {
    // Only the ends are trimmed: the spaces inside "482 910 321" stay.
    const std::vector<std::pair<Json, std::string>> cases = {
        {Json("  482 910 321 \t\n"), "482 910 321"},
        {Json(482910321), "482910321"},
        {Json(nullptr), ""},
        {Json(true), "true"},
        {Json("   "), ""},
        {Json(" caf\u00e9 "), "caf\u00e9"},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(as_trimmed_text(value), expected) << value.dump();
    }
}

TEST(MemberOr, ReturnsMemberOrDefaultAndRejectsNonObjects) {
    // A stored 0 must win over the default 5, because the fallback is for absence, not for values
    // that count as off.
    const Json data = {{"path", "/tmp"}, {"zero", 0}};
    EXPECT_EQ(member_or(data, "path", ""), "/tmp");
    EXPECT_EQ(member_or(data, "zero", 5), 0);
    EXPECT_EQ(member_or(data, "missing", "dflt"), "dflt");
    EXPECT_THROW(member_or(Json::array({1}), "path", ""), std::invalid_argument);
    EXPECT_THROW(member_or(Json("text"), "path", ""), std::invalid_argument);
}

TEST(SpacedJson, UsesSpacedSeparatorsAndAsciiEscapes) {
    // "b" goes in before "a" and must come out first, so a type that sorts its keys would fail
    // here.
    Json value = Json::object();
    value["b"] = 1;
    value["a"] = Json::array({1, "x", Json::object()});
    value["text"] = "caf\u00e9 \xF0\x9F\x98\x80";  // é and U+1F600
    value["nested"] = {{"k", nullptr}};
    EXPECT_EQ(to_spaced_json(value),
              R"({"b": 1, "a": [1, "x", {}], "text": "caf\u00e9 \ud83d\ude00", "nested": {"k": null}})");
}

TEST(SpacedJson, ReplacesInvalidUtf8InsteadOfThrowing) {
    EXPECT_EQ(to_spaced_json(Json("a\xff")), R"("a\ufffd")");
}

}  // namespace
}  // namespace quillfen
