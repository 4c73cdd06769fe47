// The blocks of the interface that begin with their size, read by the one rule: a size that ends
// inside a field never reads a part of it, whichever call reads the block.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "ftp_support.h"
#include "inetcall.h"
#include "kit/server.h"
#include "support.h"

namespace {

using ftptest::AfterLogin;
using ftptest::operator+;
using ftptest::Steps;

int g_progressCalls = 0;
int CountProgress(void *, long long, long long) {
    ++g_progressCalls;
    return 0;
}

// A transfer block whose size stops inside the progress callback's pointer holds the offset only:
// a part of the pointer would be called as a function.
TEST(VersionedBlocks, ATransferSizeInsideTheCallbackLeavesItOut) {
    const std::string remote = ftptest::Pattern(4096);
    const Steps kTypeI{kit::ExpectLine("TYPE I"), kit::Send("200 Switching to Binary mode.\r\n")};
    const Steps kSize = Steps{kit::ExpectLine("FEAT"), kit::Send("211-Features:\r\n SIZE\r\n211 End\r\n")} + kTypeI +
                        Steps{kit::ExpectLine("SIZE r"), kit::Send("213 " + std::to_string(remote.size()) + "\r\n")};
    const struct {
        const char *what;
        size_t size;
        bool called;
    } cases[] = {
        {"the offset and half the callback", offsetof(InetTransfer, progress) + 4, false},
        {"the offset and the callback", offsetof(InetTransfer, progressContext), true},
        {"the offset, the callback and half its context", offsetof(InetTransfer, progressContext) + 4, true},
        {"the whole block", sizeof(InetTransfer), true},
    };
    for (const auto &c : cases) {
        // With a callback the size is asked first, for the progress's total.
        const Steps size = c.called ? kSize : Steps{};
        kit::Server server(AfterLogin(size + Steps{kit::ExpectLine("PASV"),
                                                   kit::Send("227 Entering Passive Mode ({pasv})\r\n"), kit::AcceptData()} +
                                      kTypeI +
                                      Steps{kit::ExpectLine("RETR r"), kit::Send("150 opening\r\n"),
                                            kit::DataSend(remote), kit::DataClose(), kit::Send("226 done\r\n")}));
        ftptest::Session session(server);
        ASSERT_GE(session.handle, 0) << c.what;
        InetTransfer transfer{};
        transfer.size = c.size;
        transfer.progress = CountProgress;
        g_progressCalls = 0;
        EXPECT_EQ(InetFTPRetrieveFileEx(session.handle, kit::NullDevice(), "r", 2, &transfer), InetSuccess)
            << c.what << ": " << Detail();
        EXPECT_EQ(g_progressCalls > 0, c.called) << c.what;
        EXPECT_TRUE(server.Finish()) << c.what;
    }
}

}  // namespace
