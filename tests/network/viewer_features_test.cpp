/*
 * Feeds packet data to ViewerFeatures::from_packet and compares the four flags it returns with a
 * table of expected ones. An unknown or non-string entry inside the features list is passed over,
 * while data without such a list must throw. The table also pins how many entries of the list are
 * read.
 */
#include "network/host_session/viewer_features.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <stdexcept>
#include <string>

namespace quillfen {
namespace {

struct FeaturesCase {
    std::string name;
    Json data;
    bool privacy_screen_state;
    // Flags a case leaves out are still compared, as false, so a row also proves that its names
    // turn nothing else on.
    bool screen_regions = false;
    bool screen_copies = false;
    bool screen_deflate = false;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name on a failure.
void PrintTo(const FeaturesCase& c, std::ostream* out) { *out << c.name; }

// `count` names this host does not know, then the privacy screen's.
Json names_then_privacy(std::size_t count) {
    Json names = Json::array();
    for (std::size_t i = 0; i < count; ++i) names.push_back("unknown_" + std::to_string(i));
    names.push_back("privacy_screen_state");
    return {{"features", names}};
}

class ViewerFeaturesRead : public ::testing::TestWithParam<FeaturesCase> {};

TEST_P(ViewerFeaturesRead, TakesTheNamesItKnowsAndPassesOverTheRest) {
    const ViewerFeatures features = ViewerFeatures::from_packet(GetParam().data);
    EXPECT_EQ(features.privacy_screen_state, GetParam().privacy_screen_state);
    EXPECT_EQ(features.screen_regions, GetParam().screen_regions);
    EXPECT_EQ(features.screen_copies, GetParam().screen_copies);
    EXPECT_EQ(features.screen_deflate, GetParam().screen_deflate);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ViewerFeaturesRead,
    ::testing::Values(
        FeaturesCase{"named", {{"features", {"privacy_screen_state"}}}, true},
        FeaturesCase{"none", {{"features", Json::array()}}, false},
        FeaturesCase{"both", {{"features", {"screen_regions", "privacy_screen_state"}}}, true, true},
        FeaturesCase{"regions alone", {{"features", {7, "screen_regions"}}}, false, true},
        FeaturesCase{"regions with copies", {{"features", {"screen_copies", "screen_regions"}}}, false, true, true},
        FeaturesCase{"every extension", {{"features", {"screen_deflate", "screen_copies", "screen_regions", "privacy_screen_state"}}},
                     true, true, true, true},
        FeaturesCase{"among odd entries",
                     {{"features", {"other", 5, nullptr, Json::object(), Json::array(), "privacy_screen_state"}}},
                     true},
        FeaturesCase{"other spelling", {{"features", {"PRIVACY_SCREEN_STATE", "privacy_screen_state "}}}, false},
        FeaturesCase{"last name read", names_then_privacy(ViewerFeatures::kMaxNames - 1), true},
        FeaturesCase{"past the names read", names_then_privacy(ViewerFeatures::kMaxNames), false}),
    [](const auto& test_info) {
        // GoogleTest takes only letters, digits and underscores here, so "regions alone" becomes
        // "regions_alone". Names must still differ after that, as duplicates are rejected. The
        // cast keeps isalnum defined for negative chars.
        std::string name = test_info.param.name;
        for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

TEST(ViewerFeaturesRead, DataOfTheWrongShapeIsAnError) {
    // The last two have the key, but with a string or an object where the list belongs.
    for (const Json& data : {Json(nullptr), Json::array({"privacy_screen_state"}), Json("privacy_screen_state"),
                             Json::object(), Json{{"features", "privacy_screen_state"}},
                             Json{{"features", Json{{"privacy_screen_state", true}}}}}) {
        EXPECT_THROW(ViewerFeatures::from_packet(data), std::invalid_argument) << data.dump();
    }
}

}  // namespace
}  // namespace quillfen
