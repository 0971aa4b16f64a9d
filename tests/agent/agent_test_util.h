// Helpers of the agent tests: the scratch folder, file and command helpers the item tests use.
#pragma once

#include "tests/items/test_util.h"

namespace agent_test {

using items_test::DataDir;
using items_test::HaveProgram;
using items_test::Quote;
using items_test::ReadFile;
using items_test::RunCommand;
using items_test::ScratchDir;
using items_test::WriteFile;

}  // namespace agent_test
