#include "service/pseudo_uuid.h"

#include <gtest/gtest.h>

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

TEST(PseudoUuidTest, VersionAndVariantBitsAreNotForced) {
  auto ones = [](uint8_t* buffer, size_t size) {
    std::fill(buffer, buffer + size, 0x00);
    return Status::Ok();
  };
  EXPECT_EQ("00000000-0000-0000-0000-000000000000", pseudo_uuid(ones));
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
