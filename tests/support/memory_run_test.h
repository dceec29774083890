// A test of a piece of the run on files in memory: settings, entries, graph and
// files start fresh and are given back afterwards.
#pragma once

#include <gtest/gtest.h>

#include "run/run.h"
#include "base/settings.h"
#include "support/memory_io.h"

namespace test_support {

struct memory_run_test : ::testing::Test {
  void SetUp() override {
    reset_settings();
    release_run();
    install_memory_io();
  }
  void TearDown() override {
    release_run();
    uninstall_memory_io();
    reset_settings();
  }
};

}  // namespace test_support
