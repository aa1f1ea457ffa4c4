// Expecting the program's failures: FailureRaisedBy runs an action and gives
// back the Failure it raised, if any; FailureOf gives its number alone, for
// the tables whose rows may or may not fail; EXPECT_FAILURE checks that a
// statement raises a Failure of that number. Every test that looks for a
// Failure takes it through these.
#ifndef DEMOPREP_TESTS_SUPPORT_EXPECT_FAILURE_H_
#define DEMOPREP_TESTS_SUPPORT_EXPECT_FAILURE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "services/failure.h"

namespace demoprep {

// The Failure that `action` raised, or nullopt when it raised none.
template <typename Action>
std::optional<Failure> FailureRaisedBy(Action&& action) {
  try {
    action();
  } catch (const Failure& raised) {
    return raised;
  }
  return std::nullopt;
}

// The number of the Failure that `action` raised, or nullopt.
template <typename Action>
std::optional<std::uint16_t> FailureOf(Action&& action) {
  const std::optional<Failure> raised = FailureRaisedBy(action);
  if (!raised) return std::nullopt;
  return raised->number();
}

}  // namespace demoprep

#define EXPECT_FAILURE(expected, statement)                      \
  do {                                                           \
    const std::optional<::demoprep::Failure> raised =            \
        ::demoprep::FailureRaisedBy([&] { statement; });         \
    if (!raised) {                                               \
      ADD_FAILURE() << "no failure from " #statement;            \
    } else {                                                     \
      EXPECT_EQ(raised->number(), (expected)) << raised->text(); \
    }                                                            \
  } while (0)

#endif  // DEMOPREP_TESTS_SUPPORT_EXPECT_FAILURE_H_
