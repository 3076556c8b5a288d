#include "platform/error.h"

#include <gtest/gtest.h>

namespace tarvolen {
namespace {

TEST(Error, FullFormListsEveryCauseAfterABlankLine) {
  EXPECT_EQ(full_form(Error("alone")), "alone");
  Error chain("outer", Error("middle", Error("inner")));
  EXPECT_EQ(full_form(chain), "outer\n\nCaused by:\n    middle\n    inner");
}

}  // namespace
}  // namespace tarvolen
