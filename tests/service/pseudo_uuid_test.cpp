#include "service/pseudo_uuid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

namespace mireval::service {
namespace {

TEST(PseudoUuidTest, LayoutIsUpperCaseEightFourFourFourTwelve) {
  const std::regex shape("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
  for (int i = 0; i < 50; ++i) {
    std::string name = pseudo_uuid();
    EXPECT_TRUE(std::regex_match(name, shape)) << name;
  }
}

TEST(PseudoUuidTest, BytesMapToGroupsWithLeadingZeros) {
  auto counting = [](uint8_t* buffer, size_t size) {
    for (size_t i = 0; i < size; ++i) buffer[i] = static_cast<uint8_t>(i == 15 ? 0xAB : i * 5);
    return Status::Ok();
  };
  EXPECT_EQ("00050A0F-1419-1E23-282D-32373C4146AB", pseudo_uuid(counting));
}

// A name that marked a version or a variant would set bits in bytes 6 and 8
// (caught by all zeros) or clear them (caught by all ones).
TEST(PseudoUuidTest, VersionAndVariantBitsAreNotForced) {
  struct Case {
    uint8_t fill;
    const char* name;
  };
  const Case cases[] = {
      {0x00, "00000000-0000-0000-0000-000000000000"},
      {0xFF, "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF"},
  };
  for (const Case& c : cases) {
    auto filled = [&c](uint8_t* buffer, size_t size) {
      std::fill(buffer, buffer + size, c.fill);
      return Status::Ok();
    };
    EXPECT_EQ(c.name, pseudo_uuid(filled)) << "every byte " << int{c.fill};
  }
}

TEST(PseudoUuidTest, CallsDiffer) { EXPECT_NE(pseudo_uuid(), pseudo_uuid()); }

TEST(PseudoUuidTest, FailingSourcePrintsOnStandardOutputAndYieldsEmpty) {
  auto failing = [](uint8_t*, size_t) { return Status::Error("no entropy"); };
  testing::internal::CaptureStdout();
  std::string name = pseudo_uuid(failing);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ("", name);
  EXPECT_EQ("Error:  no entropy\n", out);
}

}  // namespace
}  // namespace mireval::service
