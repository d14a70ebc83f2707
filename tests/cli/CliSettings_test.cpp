/*
 * Checks how the command line finds a setting and turns its value into text. The fixture puts a
 * preference store with no entries behind the global vxPrefs, and cliSettingValue is then run on
 * settings built in the test or found by cliSettingNamed. One test leaves the store empty to see
 * defaults, the next writes values first, and the last only looks names up.
 */
#include "CliSettings.h"

#include <gtest/gtest.h>

#include <string>

#include "ScratchHome.h"
#include "kovAlloc.h"
#include "kovPreferences.h"
#include "vxFolders.h"
#include "vxSettingsKeys.h"

namespace {

// A store without a single entry (its defaults file is missing), so that
// every value reads as its setting's default.
class CliSettingsTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home_.enter("CliSettingsTest"));
    vxPrefs = new kovPreferences((home_.path() + "/VXSettings.config").c_str(),
                                 (home_.path() + "/none.config").c_str());
  }
  void TearDown() override {
    // The store goes before the folder its files belong to, and the null keeps a later test from
    // reaching the deleted object.
    kovDeleteAndPoison(vxPrefs);
    vxPrefs = nullptr;
    home_.leave();
  }

  ScratchHome home_;
};

// Each entry reads its own setting's default: a boolean that is off by
// default must not show the active-mode default "on".
TEST_F(CliSettingsTest, UnsetValuesAreEachSettingsOwnDefault) {
  constexpr vxSettings::BoolSetting offByDefault{"CliTest.off", false};
  constexpr vxSettings::BoolSetting onByDefault{"CliTest.on", true};
  constexpr vxSettings::IntSetting number{"CliTest.number", 2, 9, 7};
  // The default itself lies outside the range 2 to 9, so 50 is shown as 9.
  constexpr vxSettings::IntSetting clamped{"CliTest.clamped", 2, 9, 50};
  constexpr vxSettings::TextSetting text{"CliTest.text", "plain"};
  struct Case {
    CliSetting setting;
    std::string shown;
  };
  const Case cases[] = {
      {cliFlag("off", offByDefault), "off"},
      {cliFlag("on", onByDefault), "on"},
      {cliNumber("number", number), "7"},
      {cliNumber("clamped", clamped), "9"},
      {cliText("text", text), "plain"},
      {cliFolder("downloads", vxSettings::vxDownloadDirectory, &downloadsDir), downloadsDir},
  };
  for (const Case& c : cases) EXPECT_EQ(cliSettingValue(c.setting), c.shown) << c.setting.name;
}

TEST_F(CliSettingsTest, StoredValuesAreReadWithTheSettingsBounds) {
  vxPrefs->setInt(vxSettings::vxMaxUploads, 150);
  vxPrefs->setString(vxSettings::ActiveMode, "False");
  vxPrefs->setString(vxSettings::DownloadIP, "10.0.0.7");
  vxPrefs->setString(vxSettings::vxDownloadDirectory, "/srv/get/");
  // The stored 150 comes back as the upper bound 100, while cap and nick were not stored and show
  // their defaults.
  const std::pair<const char*, const char*> shown[] = {
      {"slots", "100"},           {"active", "off"}, {"ip", "10.0.0.7"},
      {"downloads", "/srv/get/"}, {"cap", "0"},      {"nick", ""},
  };
  for (const auto& [name, value] : shown) {
    const CliSetting* setting = cliSettingNamed(name);
    ASSERT_NE(setting, nullptr) << name;
    EXPECT_EQ(cliSettingValue(*setting), value) << name;
  }
}

// Needs no fixture, as a lookup reads no stored value.
TEST(CliSettings, FoundByShortNameInAnyCaseOrByKey) {
  const CliSetting* active = cliSettingNamed("ACTIVE");
  ASSERT_NE(active, nullptr);
  EXPECT_STREQ(active->key(), vxSettings::ActiveMode);
  // Equal pointers mean that key and short name lead to the same entry, not to two alike.
  EXPECT_EQ(cliSettingNamed(vxSettings::SearchPort), cliSettingNamed("searchport"));
  EXPECT_EQ(cliSettingNamed("colour"), nullptr);
  EXPECT_EQ(cliSettingNamed("activemode"), nullptr);
}

}  // namespace
