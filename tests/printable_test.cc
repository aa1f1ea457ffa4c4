// Names and arguments as the program's lines show them.
#include "prep/printable.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace demoprep {
namespace {

TEST(PrintableTest, EscapesEveryControlByteAndKeepsEveryOtherByte) {
  struct Row {
    std::string_view bytes;
    std::string_view shown;
  };
  using namespace std::string_view_literals;
  const Row rows[] = {
      {"ZIZI.BAT", "ZIZI.BAT"},
      {"a\ab\bc\td\ne\vf\fg\rh", "a\\ab\\bc\\td\\ne\\vf\\fg\\rh"},
      {"\x1b[31m", "\\x1b[31m"},
      {"\x00\x01\x1f"sv, "\\x00\\x01\\x1f"},
      {"\x7f", "\\x7f"},
      // The printable ends of the range, a backslash, and bytes past
      // ASCII: UTF-8 as it is, and a byte of no encoding as well.
      {" ~\\", " ~\\"},
      {"\u0414\u0435\u043c\u043e \u30c7\u30e2 \U0001F600",
       "\u0414\u0435\u043c\u043e \u30c7\u30e2 \U0001F600"},
      {"\x80\xff", "\x80\xff"},
      // A control of the second set in UTF-8, U+0080 to U+009F (U+009B is
      // the one-character form of ESC [), drives a terminal as ESC does;
      // the characters from U+00A0 on, and a lone lead byte, do not.
      {"\u0080a\u009b31m\u009f", "\\xc2\\x80a\\xc2\\x9b31m\\xc2\\x9f"},
      {"\u00a0\u00bf\u0100", "\u00a0\u00bf\u0100"},
      {"\xc2", "\xc2"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(Printable(row.bytes), row.shown) << row.shown;
  }
}

}  // namespace
}  // namespace demoprep
