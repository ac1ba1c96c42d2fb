// What an image test does when a peer tool (sfdisk, sgdisk, mkfs.*, mkntfs ...) is missing: it
// is skipped on a developer's machine, and fails where DW_REQUIRE_TOOLS=1 says every tool is
// installed (CI: .ci/run sets it after installing them), so that no test passes there untested.
// Use inside a test body or SetUp, like GTEST_SKIP: DW_MISSING_TOOL() << "sfdisk is missing";
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace dwtest {
inline bool ToolsRequired() {
    const char* required = std::getenv("DW_REQUIRE_TOOLS");
    return required && std::strcmp(required, "1") == 0;
}
}  // namespace dwtest

// GTEST_SKIP's own form, with the outcome chosen at run time.
#define DW_MISSING_TOOL()                                                                                             \
    return GTEST_MESSAGE_(                                                                                            \
        ::dwtest::ToolsRequired() ? "A required tool is missing (DW_REQUIRE_TOOLS=1)" : "Skipped: a tool is missing", \
        ::dwtest::ToolsRequired() ? ::testing::TestPartResult::kFatalFailure : ::testing::TestPartResult::kSkip)
