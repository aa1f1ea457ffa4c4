// Names for the rows of a parameterized test's table. Every row has a `name`
// field, one CamelCase word; CaseName() names each test after it (the last
// argument of INSTANTIATE_TEST_SUITE_P), and case_rows::PrintTo prints a row
// as that name where GoogleTest shows a test's parameter, instead of dumping
// its bytes. A test file takes the printer with `using case_rows::PrintTo;`
// beside its rows, so that no other type with a `name` is printed so.
#ifndef DEMOPREP_TESTS_SUPPORT_CASE_NAME_H_
#define DEMOPREP_TESTS_SUPPORT_CASE_NAME_H_

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>

namespace demoprep {

template <typename Row>
concept NamedRow = requires(const Row& row) {
  std::string_view(row.name);
};

struct CaseName {
  template <NamedRow Row>
  std::string operator()(const ::testing::TestParamInfo<Row>& info) const {
    return std::string(info.param.name);
  }
};

namespace case_rows {

template <NamedRow Row>
void PrintTo(const Row& row, std::ostream* out) {
  *out << row.name;
}

}  // namespace case_rows
}  // namespace demoprep

#endif  // DEMOPREP_TESTS_SUPPORT_CASE_NAME_H_
