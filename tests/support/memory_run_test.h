// Fixtures for tests of pieces of the run. run_state_test: the settings and the
// run's tables (entries, graph, stacks) start fresh and are given back afterwards.
// memory_run_test: the same, with the files in memory (support/memory_io.h).
#pragma once

#include <gtest/gtest.h>

#include "run/run.h"
#include "base/settings.h"
#include "support/memory_io.h"

namespace test_support {

struct run_state_test : ::testing::Test {
  void SetUp() override {
    reset_settings();
    release_run();
  }
  void TearDown() override {
    release_run();
    reset_settings();
  }
};

struct memory_run_test : run_state_test {
  void SetUp() override {
    run_state_test::SetUp();
    install_memory_io();
  }
  void TearDown() override {
    release_run();
    uninstall_memory_io();
    reset_settings();
  }
};

}  // namespace test_support
