#include "TavrinKit/clipboard/TavrinSharedClipboardFiles.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "test-support/TestSupport.hpp"

namespace tavrin::kit {
namespace {

namespace fs = std::filesystem;
namespace pf = platform::foundation;
using Kind = SharedClipboardRepresentationKind;

unsigned modeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TavrinSharedClipboardItem fileItem(std::optional<std::string> name, const std::string& content) {
  return {{Kind::file, "public.plain-text", std::move(name), static_cast<std::int64_t>(content.size())},
          pf::Bytes(content.begin(), content.end())};
}

std::vector<std::string> entries(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(TavrinSharedClipboardFiles, SanitizedFilenames) {
  const std::pair<const char*, const char*> cases[] = {
      {"a/b:c.txt", "a-b-c.txt"},
      {"  notes.txt \n", "notes.txt"},
      {"/", "-"},
      {"../x", "..-x"},
      {"", "Tavrin Clipboard Item"},
      {"   ", "Tavrin Clipboard Item"},
      {".", "Tavrin Clipboard Item"},
      {"..", "Tavrin Clipboard Item"},
      {"  ..  ", "Tavrin Clipboard Item"},
      {"...", "..."},
  };
  for (const auto& [name, expected] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(tavrinSanitizedSharedClipboardFilename(name), expected);
  }
}

TEST(TavrinSharedClipboardFiles, ItemsKeepTheirPayloadOnlyWithinTheKindsLimit) {
  const auto text = tavrinSharedClipboardItem(Kind::text, "public.utf8-plain-text", std::nullopt, pf::Bytes(262'145, 'a'));
  EXPECT_EQ(text.representation.byteCount, 262'145);
  EXPECT_FALSE(text.payload);
  EXPECT_TRUE(tavrinSharedClipboardItem(Kind::text, {}, {}, pf::Bytes(262'144, 'a')).payload);
  EXPECT_TRUE(tavrinSharedClipboardItem(Kind::image, {}, {}, pf::Bytes(65'536, 1)).payload);
  const auto image = tavrinSharedClipboardItem(Kind::image, "public.png", "x.png", pf::Bytes(65'537, 1));
  EXPECT_EQ(image, (TavrinSharedClipboardItem{{Kind::image, "public.png", "x.png", 65'537}, std::nullopt}));
}

TEST(TavrinSharedClipboardFiles, FileItemsFromURLs) {
  testsupport::TemporaryDirectory directory("clipboard-files");
  testsupport::writeText(directory / "small.txt", std::string(65'536, 's'));
  testsupport::writeText(directory / "large.bin", std::string(65'537, 'l'));
  testsupport::writeText(directory / "my notes.PNG", "abc");
  const auto url = [&](const std::string& name) { return "file://" + (directory / name).string(); };

  const auto small = tavrinSharedClipboardFileItem({url("small.txt")});
  ASSERT_TRUE(small);
  EXPECT_EQ(small->representation,
            (SharedClipboardRepresentation{Kind::file, "public.plain-text", "small.txt", 65'536}));
  EXPECT_EQ(small->payload, pf::Bytes(65'536, 's'));
  const auto large = tavrinSharedClipboardFileItem({url("large.bin"), url("small.txt")});
  ASSERT_TRUE(large);
  EXPECT_EQ(large->representation, (SharedClipboardRepresentation{Kind::file, "public.data", "large.bin", 65'537}));
  EXPECT_FALSE(large->payload);
  const auto escaped = tavrinSharedClipboardFileItem({"file://localhost" + (directory / "my%20notes.PNG").string()});
  ASSERT_TRUE(escaped);
  EXPECT_EQ(escaped->representation.filename, "my notes.PNG");
  EXPECT_EQ(escaped->representation.contentType, "public.png");

  ::mkfifo((directory / "pipe").c_str(), 0600);  // never opened, so never waited on
  const std::vector<std::string> refused[] = {
      {},
      {"file://" + directory.path().string()},
      {"https://example.com/small.txt", url("small.txt")},
      {url("missing.txt")},
      {url("pipe")},
      {"file://otherhost" + (directory / "small.txt").string()},
      {url("small%00.txt")},
  };
  for (const auto& urls : refused) {
    SCOPED_TRACE(urls.empty() ? "no URL" : urls.front());
    EXPECT_FALSE(tavrinSharedClipboardFileItem(urls));
  }
}

class ReceivedFiles : public ::testing::Test {
 protected:
  testsupport::TemporaryDirectory runtime{"clipboard-runtime"};
  testsupport::TemporaryDirectory temporary{"clipboard-temporary"};
  TavrinSharedClipboardFileManager manager{runtime.path(), temporary.path()};
  fs::path sideDirectory() const { return runtime / "TavrinSharedClipboard" / "client"; }
};

TEST_F(ReceivedFiles, WritesIntoThePrivateDirectoryOfTheSide) {
  EXPECT_EQ(tavrinReceivedSharedClipboardDirectory("client", manager), sideDirectory());
  EXPECT_FALSE(fs::exists(runtime / "TavrinSharedClipboard"));  // naming it creates nothing

  const auto written = tavrinMaterializeReceivedSharedClipboardFile(fileItem("a/b:c.txt", "first"), "client", manager);
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, sideDirectory() / "a-b-c.txt");
  EXPECT_EQ(testsupport::readText(*written), "first");
  EXPECT_EQ(modeOf(runtime / "TavrinSharedClipboard"), 0700u);
  EXPECT_EQ(modeOf(sideDirectory()), 0700u);
  EXPECT_EQ(modeOf(*written), 0600u);

  // The same name again replaces the file whole; no temporary file stays behind.
  ASSERT_TRUE(tavrinMaterializeReceivedSharedClipboardFile(fileItem("a/b:c.txt", "2nd"), "client", manager));
  EXPECT_EQ(testsupport::readText(*written), "2nd");
  ASSERT_EQ(tavrinMaterializeReceivedSharedClipboardFile(fileItem(std::nullopt, "unnamed"), "client", manager),
            sideDirectory() / "Tavrin Clipboard Item");
  ASSERT_EQ(tavrinMaterializeReceivedSharedClipboardFile(fileItem("../x", "up"), "client", manager),
            sideDirectory() / "..-x");
  EXPECT_EQ(entries(sideDirectory()), (std::vector<std::string>{"..-x", "Tavrin Clipboard Item", "a-b-c.txt"}));

  // Only file items with a payload become files, and only for a side that is one name.
  auto text = fileItem("t.txt", "text");
  text.representation.kind = Kind::text;
  auto image = fileItem("i.png", "image");
  image.representation.kind = Kind::image;
  auto declared = fileItem("d.bin", "");
  declared.payload.reset();
  for (const auto& item : {text, image, declared}) {
    EXPECT_FALSE(tavrinMaterializeReceivedSharedClipboardFile(item, "client", manager));
  }
  for (const char* side : {"", "..", "a/b"}) {
    SCOPED_TRACE(side);
    EXPECT_FALSE(tavrinMaterializeReceivedSharedClipboardFile(fileItem("n.txt", "x"), side, manager));
  }
  EXPECT_EQ(entries(sideDirectory()).size(), 3u);
  EXPECT_EQ(entries(runtime / "TavrinSharedClipboard"), std::vector<std::string>{"client"});
}

TEST_F(ReceivedFiles, WithoutARuntimeDirectoryUsesTheUsersOwnTemporaryDirectory) {
  const TavrinSharedClipboardFileManager fallback{std::nullopt, temporary.path()};
  const auto own = temporary / ("TavrinSharedClipboard-" + std::to_string(::geteuid()));
  EXPECT_EQ(tavrinReceivedSharedClipboardDirectory("host", fallback), own / "host");
  ASSERT_EQ(tavrinMaterializeReceivedSharedClipboardFile(fileItem("f.txt", "x"), "host", fallback), own / "host" / "f.txt");
  EXPECT_EQ(modeOf(own), 0700u);

  // Another user's planted link in the shared directory is refused, and nothing is written through it.
  testsupport::TemporaryDirectory shared{"clipboard-shared"};
  testsupport::TemporaryDirectory elsewhere{"clipboard-elsewhere"};
  fs::create_directory_symlink(elsewhere.path(), shared / ("TavrinSharedClipboard-" + std::to_string(::geteuid())));
  EXPECT_FALSE(tavrinMaterializeReceivedSharedClipboardFile(fileItem("f.txt", "x"), "host",
                                                            {std::nullopt, shared.path()}));
  EXPECT_TRUE(entries(elsewhere.path()).empty());
}

TEST_F(ReceivedFiles, RefusesDirectoriesThatAreNotPrivate) {
  testsupport::TemporaryDirectory elsewhere{"clipboard-elsewhere"};
  struct Case {
    const char* what;
    std::function<void()> plant;
  };
  const auto top = runtime / "TavrinSharedClipboard";
  const Case cases[] = {
      {"top directory is a link", [&] { fs::create_directory_symlink(elsewhere.path(), top); }},
      {"side directory is a link",
       [&] {
         fs::create_directory(top);
         ::chmod(top.c_str(), 0700);
         fs::create_directory_symlink(elsewhere.path(), top / "client");
       }},
      {"top directory open to the group", [&] { fs::create_directory(top); ::chmod(top.c_str(), 0770); }},
      {"side directory open to others",
       [&] {
         fs::create_directories(top / "client");
         ::chmod(top.c_str(), 0700);
         ::chmod((top / "client").c_str(), 0701);
       }},
      {"top is a file", [&] { testsupport::writeText(top, "x"); }},
      {"runtime directory open to others", [&] { ::chmod(runtime.path().c_str(), 0755); }},
      {"side directory of another user",
       [&] {
         fs::create_directories(top / "client");
         ::chmod(top.c_str(), 0700);
         ::chmod((top / "client").c_str(), 0700);
         if (::geteuid() == 0) {
           ASSERT_EQ(::chown((top / "client").c_str(), 65534, 65534), 0);
         }
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (std::string_view(c.what) == "side directory of another user" && ::geteuid() != 0) continue;  // needs chown
    fs::remove_all(top);
    ::chmod(runtime.path().c_str(), 0700);
    c.plant();
    EXPECT_FALSE(tavrinMaterializeReceivedSharedClipboardFile(fileItem("f.txt", "x"), "client", manager));
    EXPECT_TRUE(entries(elsewhere.path()).empty());
    if (fs::is_directory(fs::symlink_status(top / "client"))) {
      EXPECT_TRUE(entries(top / "client").empty());
    }
  }
  ::chmod(runtime.path().c_str(), 0700);
}

TEST_F(ReceivedFiles, ReplacesALinkAtTheTargetInsteadOfWritingThroughIt) {
  testsupport::TemporaryDirectory elsewhere{"clipboard-elsewhere"};
  testsupport::writeText(elsewhere / "victim", "keep");
  ASSERT_TRUE(tavrinMaterializeReceivedSharedClipboardFile(fileItem("other", "x"), "client", manager));
  fs::create_symlink(elsewhere / "victim", sideDirectory() / "f.txt");
  const auto written = tavrinMaterializeReceivedSharedClipboardFile(fileItem("f.txt", "new"), "client", manager);
  ASSERT_TRUE(written);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(*written)));
  EXPECT_EQ(testsupport::readText(*written), "new");
  EXPECT_EQ(testsupport::readText(elsewhere / "victim"), "keep");

  // A directory in the way fails the write and leaves no temporary file.
  fs::create_directory(sideDirectory() / "busy");
  ::chmod((sideDirectory() / "busy").c_str(), 0700);
  testsupport::writeText(sideDirectory() / "busy" / "inside", "x");
  EXPECT_FALSE(tavrinMaterializeReceivedSharedClipboardFile(fileItem("busy", "y"), "client", manager));
  EXPECT_EQ(entries(sideDirectory()), (std::vector<std::string>{"busy", "f.txt", "other"}));
}

}  // namespace
}  // namespace tavrin::kit
