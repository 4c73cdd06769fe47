// Test entry: the library's code is linked statically, so the tests load it themselves.
#include <gtest/gtest.h>

#include <cstdio>

#include "lifecycle.h"

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (InitializeLibrary() != InetSuccess) {
        std::fprintf(stderr, "the library did not initialise\n");
        return 2;
    }
    int result = RUN_ALL_TESTS();
    UnloadLibrary();
    return result;
}
