// A GoogleTest suite whose cases share one nginx (tests/support/nginx.h),
// started once for the suite with `Locations` added to its first HTTPS
// server; every case is skipped, saying why, where it cannot run.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/support/nginx.h"

namespace tarvolen::test {

template <const char* Locations>
class NginxSuite : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    nginx_ = new Nginx(Locations);
    skip_ = new std::optional<std::string>(nginx_->start());
  }
  static void TearDownTestSuite() {
    delete nginx_;
    delete skip_;
  }
  void SetUp() override {
    if (*skip_) GTEST_SKIP() << **skip_;
  }

  static inline Nginx* nginx_ = nullptr;
  static inline std::optional<std::string>* skip_ = nullptr;
};

}  // namespace tarvolen::test
