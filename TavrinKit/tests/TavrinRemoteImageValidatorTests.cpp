#include "TavrinKit/model/TavrinRemoteImageValidator.hpp"

#include <libheif/heif.h>

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "TavrinKit/model/detail/ImageHeaders.hpp"
#include "platform/foundation/Json.hpp"
#include "test-support/HevcEncoderLeakSuppression.hpp"
#include "test-support/TestSupport.hpp"

namespace tavrin::kit {
namespace {

namespace fs = std::filesystem;
namespace pf = platform::foundation;
using namespace TavrinRemoteImageValidator;

pf::Bytes readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return pf::Bytes(std::istreambuf_iterator<char>(in), {});
}

// Fixtures written by PIL, with PIL's own reading of each one.
class ImageFixtures : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    directory_ = new testsupport::TemporaryDirectory("tavrin-images");
    const auto script = fs::path(TAVRIN_KIT_TEST_DIR) / "python" / "make_image_fixtures.py";
    const auto command = "/usr/bin/python3 '" + script.string() + "' '" + directory_->path().string() + "'";
    ready_ = std::system(command.c_str()) == 0;
  }
  static void TearDownTestSuite() {
    delete directory_;
    directory_ = nullptr;
  }
  void SetUp() override {
    if (!ready_) GTEST_SKIP() << "/usr/bin/python3 with PIL could not write the image fixtures";
  }
  static pf::Bytes fixture(const std::string& name) { return readFile(directory_->path() / name); }
  static pf::Json manifest() { return pf::parseJson(testsupport::readText(directory_->path() / "manifest.json")); }

  static inline testsupport::TemporaryDirectory* directory_ = nullptr;
  static inline bool ready_ = false;
};

TEST_F(ImageFixtures, HeadersAgreeWithPIL) {
  const auto entries = manifest();
  int compared = 0;
  for (const auto& [name, expected] : entries.items()) {
    SCOPED_TRACE(name);
    if (expected.is_null() || name == "looping.tiff") continue;
    const auto bytes = fixture(name);
    const auto header = detail::readImageHeader(bytes);
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ(header->width, pf::requireInteger<std::int64_t>(expected, "width"));
    EXPECT_EQ(header->height, pf::requireInteger<std::int64_t>(expected, "height"));
    const auto frames = pf::requireInteger<std::int64_t>(expected, "frames");
    EXPECT_EQ(header->imageCount, frames);
    // One image passes the wallpaper limits; an animation or a second page never does.
    EXPECT_EQ(pixelDimensions(bytes, Limits::hostWallpaper()).has_value(),
              frames == 1 && header->width <= 5120 && header->height <= 5120);
    ++compared;
  }
  EXPECT_GE(compared, 14);
}

TEST_F(ImageFixtures, RefusesBrokenLyingAndForeignBytes) {
  for (const char* name : {"truncated.png", "truncated.jpeg", "truncated.gif", "truncated.webp", "zero-width.png",
                           "huge.png", "looping.tiff", "text.txt", "two-frames.apng", "two-frames.gif",
                           "two-frames.webp", "two-pages.tiff"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(isValid(fixture(name), Limits::hostWallpaper()));
  }
  // The lying header is read as it stands; the limits refuse it.
  const auto huge = detail::readImageHeader(fixture("huge.png"));
  ASSERT_TRUE(huge);
  EXPECT_EQ(huge->width, 100000);
}

TEST_F(ImageFixtures, ClipboardLimits) {
  EXPECT_EQ(pixelDimensions(fixture("4096x4096.png"), Limits::clipboardImage()), (PixelDimensions{4096, 4096}));
  EXPECT_FALSE(isValid(fixture("4097x1.png"), Limits::clipboardImage()));
  // Bytes past the image's end count towards the encoded size.
  auto png = fixture("one.png");
  png.resize(65'536, 0);
  EXPECT_TRUE(isValid(png, Limits::clipboardImage()));
  png.push_back(0);
  EXPECT_FALSE(isValid(png, Limits::clipboardImage()));
  EXPECT_TRUE(isValid(png, Limits::appIcon()));
}

TEST(TavrinRemoteImageValidator, LimitsAndPresets) {
  EXPECT_EQ(Limits::clipboardImage(), (Limits{65'536, 4'096, 16'777'216}));
  EXPECT_EQ(Limits::appIcon(), (Limits{2'097'152, 512, 262'144}));
  EXPECT_EQ(Limits::hostHardwareIcon(), (Limits{4'194'304, 1'024, 1'048'576}));
  EXPECT_EQ(Limits::hostWallpaper(), (Limits{524'288'000, 5'120, 26'214'400}));
  for (const auto* limits : {&Limits::clipboardImage(), &Limits::appIcon(), &Limits::hostHardwareIcon(),
                             &Limits::hostWallpaper()}) {
    EXPECT_FALSE(isValid({}, *limits));
  }
  // A one-pixel GIF made by hand, under limits that cannot be met.
  const pf::Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x2C, 0, 0, 0, 0, 1, 0, 1, 0,
                         0,   2,   2,   0x44, 1, 0, 0x3B};
  EXPECT_EQ(pixelDimensions(gif, Limits::appIcon()), (PixelDimensions{1, 1}));
  EXPECT_FALSE(isValid(gif, Limits{1000, 10, 0}));
  EXPECT_FALSE(isValid(gif, Limits{1000, 0, 10}));
  EXPECT_FALSE(isValid(gif, Limits{-1, 10, 10}));
  EXPECT_EQ(thumbnailMaximumPixelSize(Limits::appIcon(), 0), 1);
  EXPECT_EQ(thumbnailMaximumPixelSize(Limits::appIcon(), 10'000), 512);
  EXPECT_EQ(thumbnailMaximumPixelSize(Limits::appIcon(), 100), 100);
}

// A HEIC file made by libheif's own encoder, when the library has one.
pf::Bytes encodedHEIC(int width, int height) {
  heif_encoder* encoder = nullptr;
  heif_context* context = heif_context_alloc();
  pf::Bytes output;
  if (heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code == heif_error_Ok) {
    heif_image* image = nullptr;
    heif_image_create(width, height, heif_colorspace_YCbCr, heif_chroma_420, &image);
    for (auto channel : {heif_channel_Y, heif_channel_Cb, heif_channel_Cr}) {
      const int w = channel == heif_channel_Y ? width : (width + 1) / 2;
      const int h = channel == heif_channel_Y ? height : (height + 1) / 2;
      heif_image_add_plane(image, channel, w, h, 8);
      int stride = 0;
      auto* plane = heif_image_get_plane(image, channel, &stride);
      for (int y = 0; y < h; ++y) std::fill(plane + y * stride, plane + y * stride + w, 128);
    }
    heif_encoder_set_lossy_quality(encoder, 50);
    if (heif_context_encode_image(context, image, encoder, nullptr, nullptr).code == heif_error_Ok) {
      heif_writer writer{};
      writer.writer_api_version = 1;
      writer.write = [](heif_context*, const void* data, size_t size, void* target) {
        auto* bytes = static_cast<pf::Bytes*>(target);
        bytes->insert(bytes->end(), static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + size);
        return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
      };
      heif_context_write(context, &writer, &output);
    }
    heif_image_release(image);
    heif_encoder_release(encoder);
  }
  heif_context_free(context);
  return output;
}

TEST(TavrinRemoteImageValidator, ReadsHEICWithoutDecoding) {
  const auto heic = encodedHEIC(64, 48);
  if (heic.empty()) GTEST_SKIP() << "libheif has no HEVC encoder here to make a fixture";
  EXPECT_EQ(pixelDimensions(heic, Limits::hostWallpaper()), (PixelDimensions{64, 48}));
  EXPECT_FALSE(isValid(heic, Limits{static_cast<std::int64_t>(heic.size()), 63, 100000}));
  auto truncated = heic;
  truncated.resize(truncated.size() / 3);
  EXPECT_FALSE(isValid(truncated, Limits::hostWallpaper()));
}

}  // namespace
}  // namespace tavrin::kit
