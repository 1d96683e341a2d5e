#include "QuarnPlatformAdapters/QuarnProtectedIdentityFile.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "Quarn/peers/QuarnIdentityKeyStorage.hpp"

using quarn::QuarnIdentityKeyStorageError;
using quarn::adapters::QuarnProtectedIdentityFile;
using platform::foundation::Bytes;

namespace {

Bytes readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

struct PythonFiles {
  std::filesystem::path directory;
  PythonFiles() {
    directory = std::filesystem::temp_directory_path() / ("identity-files-" + std::to_string(::getpid()));
    std::filesystem::create_directories(directory);
    std::string command = "/usr/bin/python3 " + std::string(QUARN_ADAPTERS_TEST_DIR) +
                          "/python/identity_file.py " + directory.string();
    if (std::system(command.c_str()) != 0) throw std::runtime_error("the Python encoder failed");
  }
  ~PythonFiles() { std::filesystem::remove_all(directory); }
  Bytes operator[](const char* name) const { return readFile(directory / name); }
};

}  // namespace

TEST(QuarnProtectedIdentityFileTests, EncodesTheBytesThePythonStructEncoderWrites) {
  PythonFiles python;
  Bytes payload;
  for (int i = 0; i < 300; ++i) payload.push_back(static_cast<std::uint8_t>((i * 7 + 3) % 256));
  EXPECT_EQ(QuarnProtectedIdentityFile::encode({}), python["empty"]);
  EXPECT_EQ(QuarnProtectedIdentityFile::encode(payload), python["payload300"]);
  EXPECT_EQ(QuarnProtectedIdentityFile::decode(python["payload300"]), payload);
  EXPECT_TRUE(QuarnProtectedIdentityFile::decode(python["empty"]).empty());
  EXPECT_EQ(QuarnProtectedIdentityFile::encode({}).size(), 16u);
}

TEST(QuarnProtectedIdentityFileTests, RefusesEachBrokenFileWithItsReason) {
  PythonFiles python;
  struct Row {
    const char* file;
    const char* description;
  };
  const Row rows[] = {
      {"truncated15", "Identity key storage is corrupted: Identity file header is truncated."},
      {"badmagic", "Identity key storage is corrupted: Identity file magic is invalid."},
      {"badboth", "Identity key storage is corrupted: Identity file magic is invalid."},
      {"flags0", "Identity key storage is corrupted: Identity file protection flags are invalid."},
      {"toolong", "Identity key storage is corrupted: Identity file payload length is invalid."},
      {"extra", "Identity key storage is corrupted: Identity file payload length is invalid."},
      {"short", "Identity key storage is corrupted: Identity file payload length is invalid."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    try {
      (void)QuarnProtectedIdentityFile::decode(python[row.file]);
      ADD_FAILURE() << "accepted";
    } catch (const QuarnIdentityKeyStorageError& error) {
      EXPECT_EQ(error.errorCase(), QuarnIdentityKeyStorageError::Case::corrupted);
      EXPECT_EQ(error.description(), row.description);
    }
  }
  try {
    (void)QuarnProtectedIdentityFile::decode(python["version2"]);
    ADD_FAILURE() << "version 2 accepted";
  } catch (const QuarnIdentityKeyStorageError& error) {
    EXPECT_EQ(error.errorCase(), QuarnIdentityKeyStorageError::Case::unsupportedVersion);
    EXPECT_EQ(error.version(), 2);
  }
  EXPECT_THROW((void)QuarnProtectedIdentityFile::decode({}), QuarnIdentityKeyStorageError);
}

TEST(QuarnProtectedIdentityFileTests, TheLargestPayloadFitsAndOneByteMoreDoesNot) {
  Bytes largest(1'048'576, 0xAB);
  auto file = QuarnProtectedIdentityFile::encode(largest);
  EXPECT_EQ(file.size(), largest.size() + 16);
  EXPECT_EQ(QuarnProtectedIdentityFile::decode(file), largest);
  Bytes tooLarge(1'048'577, 0);
  try {
    (void)QuarnProtectedIdentityFile::encode(tooLarge);
    ADD_FAILURE() << "encoded";
  } catch (const QuarnIdentityKeyStorageError& error) {
    EXPECT_EQ(error.detail(), "Protected identity payload is too large.");
  }
  // A slice of a larger buffer is read relative to its own first byte.
  Bytes framed(3, 0xEE);
  auto small = QuarnProtectedIdentityFile::encode(Bytes{1, 2, 3});
  framed.insert(framed.end(), small.begin(), small.end());
  EXPECT_EQ(QuarnProtectedIdentityFile::decode(platform::foundation::ByteView(framed).subspan(3)), (Bytes{1, 2, 3}));
}
