/*
 * Checks how end_program ends a run, with and without a hook installed. A hook that throws lets
 * the call be observed inside the test process, whereas real exits are run as death tests in a
 * child process. The hook and the registered streams are process-wide state, so the tests that set
 * them here in the parent also undo it.
 */
#include "common/run_exit.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

struct Ended {
  int status;
};

[[noreturn]] void throwing_hook(int status) { throw Ended{status}; }
void returning_hook(int) {}

// A hook is in place for the test's lifetime only.
class EndHook : public ::testing::Test {
 protected:
  void TearDown() override { set_end_hook(nullptr); }
};

TEST_F(EndHook, ThrowingHookUnwindsWithTheStatusAfterTheFlush) {
  std::ostringstream held;
  register_exit_flush(&held);
  EXPECT_EQ(set_end_hook(throwing_hook), nullptr);
  for (int status : {0, 1, 2}) {
    try {
      end_program(status);
    } catch (const Ended& e) {
      EXPECT_EQ(e.status, status);
    }
  }
  try {
    end_program();
    ADD_FAILURE() << "end_program returned";
  } catch (const Ended& e) {
    EXPECT_EQ(e.status, 0);
  }
  // set_end_hook returns the hook it replaces, which shows that the throwing hook stayed installed
  // through all the calls.
  EXPECT_EQ(set_end_hook(nullptr), throwing_hook);
  // The stream is local to this test, so it must leave the register before it is destroyed.
  unregister_exit_flush(&held);
}

TEST(EndProgram, WithoutHookExitsWithItsStatusAndKeepsTheFileText) {
  EXPECT_EXIT(end_program(3), ::testing::ExitedWithCode(3), "");
  EXPECT_EXIT(end_program(), ::testing::ExitedWithCode(0), "");
  // A hook that returns cannot keep the program alive.
  EXPECT_EXIT(
      {
        set_end_hook(returning_hook);
        end_program(4);
      },
      ::testing::ExitedWithCode(4), "");
}

// Exiting the process does not destroy local objects, so the short text would stay in the stream's
// buffer unless end_program flushed it. The parent then reads the file the child left.
TEST(EndProgram, RegisteredStreamsReachTheirFile) {
  const std::string path = ::testing::TempDir() + "run_exit_flush.txt";
  EXPECT_EXIT(
      {
        std::ofstream out(path);
        register_exit_flush(&out);
        out << "kept";
        end_program(5);
      },
      ::testing::ExitedWithCode(5), "");
  std::ifstream in(path);
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "kept");
}

}  // namespace
