/*
 * Checks that the external TestStub turns the input 1 into 2.
 */
#include <gtest/gtest.h>
extern "C" int TestStub(int);
TEST(Stub, Works) { EXPECT_EQ(TestStub(1), 2); }
