#ifndef TESTS_SUPPORT_NOTES_H
#define TESTS_SUPPORT_NOTES_H

#include <gtest/gtest.h>

#include <string>

#include "common/status.h"

namespace testsupport {

// What a lower library had to say while standard output was captured
// (testing::internal::CaptureStdout): it must have printed nothing, and
// its notes (common/status.h) are returned and forgotten.
inline std::string captured_notes() {
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "a quiet library printed";
  return take_notes();
}

}  // namespace testsupport

#endif
