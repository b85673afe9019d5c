// SPDX-License-Identifier: GPL-2.0-or-later
// A test that runs the built pelk-sim as a process: a copy of it in a sandbox folder
// with its own PELK.INI.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/process.h"
#include "support/run.h"

namespace testing_support {

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim = install_program(PELK_SIM_BINARY, sb.path());
    sb.ini();
  }
  // The program with `args`, in the sandbox folder, with `env` added.
  Spawn spawn_with(const std::vector<std::string>& args, std::vector<std::string> env) const {
    Spawn s;
    s.argv = {sim};
    s.argv.insert(s.argv.end(), args.begin(), args.end());
    s.cwd = sb.path();
    s.env = std::move(env);
    return s;
  }

  Sandbox sb;
  std::string sim;
};

}  // namespace testing_support
