#include "platform/log/CallSite.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace platform::log;

namespace {

CallSite whereCalled(CallSite site = CallSite::current()) { return site; }

}  // namespace

TEST(CallSiteTests, DefaultArgumentCapturesTheCaller) {
  auto site = whereCalled();
  int line = __LINE__ - 1;
  EXPECT_EQ(site.fileID(), "platform/CallSiteTests");
  EXPECT_EQ(site.line(), static_cast<std::uint64_t>(line));
  EXPECT_EQ(site.function(), "TestBody()");
  EXPECT_EQ(site.prefix(), "[platform/CallSiteTests:" + std::to_string(line) + " TestBody()]");
  EXPECT_EQ(PLATFORM_CALL_SITE_NAMED("start(port:)").function(), "start(port:)");
}

TEST(CallSiteTests, FunctionSignaturesGiveTheirBareName) {
  struct Row {
    const char* signature;
    const char* expected;
  };
  const Row rows[] = {
      {"void quarn::QuarnTrustStore::loadTrustedDevices()", "loadTrustedDevices()"},
      {"int main(int, char**)", "main()"},
      {"static void quarn::QuarnLogger::log(const quarn::QuarnLogCategory&, M&&, platform::log::CallSite)", "log()"},
      {"quarn::Server::start(uint16_t)::<lambda()>", "start()"},
      {"std::vector<int> ns::make<T>(T) [with T = std::map<int, int>]", "make()"},
      {"boost::asio::awaitable<void> quarn::Session::run()", "run()"},
      {"", "unknown()"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.signature);
    EXPECT_EQ(CallSite::bareFunctionName(row.signature), row.expected);
  }
}

TEST(CallSiteTests, PathsGiveModuleAndStem) {
  std::string here = __FILE__;
  std::string root = here.substr(0, here.size() - std::string("platform/log/tests/CallSiteTests.cpp").size());
  struct Row {
    std::string path;
    const char* expected;
  };
  const Row rows[] = {
      {root + "Quarn/security/QuarnTrustStore.cpp", "Quarn/QuarnTrustStore"},
      {root + "tavrin-core/TavrinError.hpp", "tavrin-core/TavrinError"},
      {"/elsewhere/module/File.cpp", "module/File"},
      // Compiled in another checkout of the tree (a shared compiler cache's object).
      {"/other/checkout/Quarn/security/QuarnTrustStore.cpp", "Quarn/QuarnTrustStore"},
      {"/other/checkout/tavrin-diagnostics/detail/ZipLayout.hpp", "tavrin-diagnostics/ZipLayout"},
      {"/other/checkout/platform/log/tests/CallSiteTests.cpp", "platform/CallSiteTests"},
      {"File.cpp", "File"},
      // As ccache hands sources to the compiler: relative to the build directory.
      {"../Quarn/node/QuarnNode.cpp", "Quarn/QuarnNode"},
      {"../../tavrin-core/TavrinError.hpp", "tavrin-core/TavrinError"},
      {"./platform/log/CallSite.cpp", "platform/CallSite"},
      {"tavrin-diagnostics/detail/ZipLayout.hpp", "tavrin-diagnostics/ZipLayout"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(CallSite::fileIDForPath(row.path.c_str()), row.expected);
  }
}
