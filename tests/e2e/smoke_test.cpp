/*
 * Checks that a run without arguments fails with usage on standard error.
 */
#include <gtest/gtest.h>

#include "harness.h"

TEST(Smoke, NoArgumentPrintsUsage) {
    e2e::TempDir dir;
    e2e::RunResult r = e2e::Run(dir.path(), {});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, e2e::UsageBytes());
}
