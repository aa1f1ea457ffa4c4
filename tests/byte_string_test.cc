#include "services/byte_string.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "services/failure.h"
#include "support/expect_failure.h"

namespace demoprep {
namespace {

TEST(ByteStringTest, HoldsEveryByteValueWithoutTerminator) {
  const std::string bytes("\x00\r\n\x1a\xff", 5);
  ByteString text(bytes);
  EXPECT_EQ(text.size(), 5u);
  EXPECT_EQ(text.view(), bytes);
  EXPECT_EQ(text.at(0), 0x00);
  EXPECT_EQ(text.at(3), 0x1a);
}

TEST(ByteStringTest, CopiesAreValuesThatNeverShareBytes) {
  ByteString a("abc");
  ByteString b = a;
  b.Overwrite(0, "X");
  EXPECT_EQ(a.view(), "abc");
  EXPECT_EQ(b.view(), "Xbc");
}

TEST(ByteStringTest, OverwriteNeverChangesTheLength) {
  ByteString text("abcdef");
  text.Overwrite(4, "XYZ");
  EXPECT_EQ(text.view(), "abcdXY");
  text.Overwrite(6, "Q");
  EXPECT_EQ(text.view(), "abcdXY");
}

TEST(ByteStringTest, RefusesMoreThanTheLongestLength) {
  EXPECT_NO_THROW(ByteString(std::string(ByteString::kMaxLength, 'a')));
  EXPECT_FAILURE(kOutOfStringSpace,
                 ByteString(std::string(ByteString::kMaxLength + 1, 'a')));
}

TEST(StringSpaceTest, TracksLiveStringsAndRefusesWhatDoesNotFit) {
  StringSpace space(12);
  {
    ByteString six("123456", &space);
    ByteString copy = six;  // a copy takes room of its own
    EXPECT_EQ(space.used(), 12u);
  }
  EXPECT_EQ(space.used(), 0u);
  ByteString ten("1234567890", &space);
  const std::optional<Failure> refused =
      FailureRaisedBy([&] { ByteString three("123", &space); });
  ASSERT_TRUE(refused) << "no failure";
  EXPECT_EQ(refused->number(), kOutOfStringSpace);
  EXPECT_EQ(refused->text(), "Out of string space");
  EXPECT_EQ(space.used(), 10u);
}

TEST(FailureTest, NumbersWithoutATextAreUnprintable) {
  EXPECT_EQ(FailureText(kPathFileAccessError), "Path/File access error");
  EXPECT_EQ(FailureText(1), "Unprintable error");
}

}  // namespace
}  // namespace demoprep
