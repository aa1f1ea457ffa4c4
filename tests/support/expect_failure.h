// EXPECT_FAILURE: the statement raises a Failure of that number.
#ifndef DEMOPREP_TESTS_SUPPORT_EXPECT_FAILURE_H_
#define DEMOPREP_TESTS_SUPPORT_EXPECT_FAILURE_H_

#include <gtest/gtest.h>

#include "services/failure.h"

#define EXPECT_FAILURE(expected, statement)                    \
  do {                                                         \
    try {                                                      \
      statement;                                               \
      ADD_FAILURE() << "no failure from " #statement;          \
    } catch (const ::demoprep::Failure& raised) {              \
      EXPECT_EQ(raised.number(), (expected)) << raised.text(); \
    }                                                          \
  } while (0)

#endif  // DEMOPREP_TESTS_SUPPORT_EXPECT_FAILURE_H_
