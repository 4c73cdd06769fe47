// Test entry: the library's code is linked statically, so the tests load it themselves.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

#include "kit/host.h"
#include "lifecycle.h"

namespace {

// Fails the test that leaves a descriptor open (a socket, a file, a pipe) that was not open before it.
class DescriptorAccounting : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo &) override { before_ = kit::OpenDescriptors(); }
    void OnTestEnd(const ::testing::TestInfo &) override {
        for (const auto &[fd, target] : kit::OpenDescriptors())
            if (!before_.count(fd)) ADD_FAILURE() << "descriptor " << fd << " (" << target << ") left open";
    }
    std::map<int, std::string> before_;
};

}  // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (InitializeLibrary() != InetSuccess) {
        std::fprintf(stderr, "the library did not initialise\n");
        return 2;
    }
    ::testing::UnitTest::GetInstance()->listeners().Append(new DescriptorAccounting);
    int result = RUN_ALL_TESTS();
    UnloadLibrary();
    return result;
}
