#include "TavrinKit/TavrinBootstrapControlCommandIdentifier.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tavrin::kit {
namespace {

// The identifier is a reverse-DNS name of the product: dot-separated labels
// of letters, digits and hyphens, starting with the product's domain.
TEST(TavrinBootstrapControlCommandIdentifierTests, HostSoftwareUpdateInstallIsAReverseDnsNameOfTheProduct) {
  const std::string id(TavrinBootstrapControlCommandIdentifier::hostSoftwareUpdateInstall);
  EXPECT_EQ(id.rfind("com.tavrin.", 0), 0u) << id;
  std::size_t labels = 0;
  std::size_t start = 0;
  while (start <= id.size()) {
    const auto end = std::min(id.find('.', start), id.size());
    const auto label = id.substr(start, end - start);
    EXPECT_FALSE(label.empty()) << id;
    for (char c : label) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-') << id;
    ++labels;
    start = end + 1;
  }
  EXPECT_GE(labels, 3u);
}

}  // namespace
}  // namespace tavrin::kit
