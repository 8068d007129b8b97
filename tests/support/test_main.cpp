// The main of every test program: the process starts as the program's own
// main starts it, then GoogleTest runs.
#include <gtest/gtest.h>

#include "platform/process_limits.h"

int main(int argc, char** argv) {
  vellumark::IgnoreWriteSignals();
  vellumark::RaiseOpenFileLimit();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
