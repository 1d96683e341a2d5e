#include "platform/foundation/Localization.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "platform/foundation/Json.hpp"

namespace pf = platform::foundation;

namespace {

class LocalizationTest : public ::testing::Test {
 protected:
  void TearDown() override {
    pf::clearLocalizedStringTable();
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path writeTable(const std::string& content) {
    std::filesystem::create_directories(dir_);
    auto path = dir_ / "Localizable.json";
    std::ofstream(path) << content;
    return path;
  }
  std::filesystem::path dir_ = std::filesystem::temp_directory_path() /
                               ("localization-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
};

TEST_F(LocalizationTest, KeyIsTheTextWithoutATranslation) {
  EXPECT_EQ(pf::localizedString("Stereo", "Stereo audio option."), "Stereo");
  pf::setLocalizedStringTable({{"Stereo", "St\xC3\xA9r\xC3\xA9o"}});
  EXPECT_EQ(pf::localizedString("Stereo", "Stereo audio option."), "St\xC3\xA9r\xC3\xA9o");
  EXPECT_EQ(pf::localizedString("Mono"), "Mono");
  pf::clearLocalizedStringTable();
  EXPECT_EQ(pf::localizedString("Stereo"), "Stereo");
}

TEST_F(LocalizationTest, LoadsATableFileAndKeepsTheOldTableOnBadContent) {
  EXPECT_FALSE(pf::loadLocalizedStringTable(dir_ / "missing.json"));
  ASSERT_TRUE(pf::loadLocalizedStringTable(writeTable(R"({"Low": "Bas"})")));
  EXPECT_EQ(pf::localizedString("Low"), "Bas");
  EXPECT_THROW((void)pf::loadLocalizedStringTable(writeTable(R"({"Low": 3})")), pf::JsonDecodingError);
  EXPECT_THROW((void)pf::loadLocalizedStringTable(writeTable(R"(["Low"])")), pf::JsonDecodingError);
  EXPECT_THROW((void)pf::loadLocalizedStringTable(writeTable("{")), pf::JsonDecodingError);
  EXPECT_EQ(pf::localizedString("Low"), "Bas");
}

}  // namespace
