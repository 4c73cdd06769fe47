// InetFTPGetDir on a session whose control connection is the fuzzing socket: the input chooses the
// caller's buffer size (exactly that on the heap), the receive sizes and the server's replies. The
// export sends PWD once, never writes past the buffer, and on success hands out a name from the
// reply: not empty, ending inside the buffer, without a quote or CR, as the reply's bytes say.
#include <cstring>
#include <memory>
#include <string_view>

#include "ftp/session.h"
#include "inetcall.h"
#include "lifecycle.h"
#include "socket_module.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    size_t bufferSize = data[0] + 1u;
    ++data, --size;
    fuzz::Delivery d = fuzz::TakeDelivery(data, size);
    ws::Socket s = fuzz::Connect(d);
    static bool ready = (fuzz::Check(InitializeLibrary() == InetSuccess, "the library starts on the fuzzing module"), true);
    (void)ready;

    FtpConnection &session = FtpConnectionTable[0];
    session = FtpConnection{};
    session.inUse = 1;
    session.control.socket = s;
    session.listener = ws::kInvalidSocket;
    session.dataPort = -1;
    session.timeoutMs = 5000;

    std::unique_ptr<char[]> buffer(new char[bufferSize]);
    std::memset(buffer.get(), 'X', bufferSize);
    int result = InetFTPGetDir(0, buffer.get(), bufferSize);
    fuzz::Check(fuzz::Sent() == "PWD\r\n", "PWD is sent once");
    fuzz::Check(result <= 0, "the result is 0 or an error");
    if (result == InetSuccess) {
        fuzz::Check(std::memchr(buffer.get(), '\0', bufferSize) != nullptr, "the name ends inside the buffer");
        std::string_view name(buffer.get());
        fuzz::Check(!name.empty() && name.find_first_of("\"\r") == std::string_view::npos,
                    "the name is not empty and holds no quote or CR");
        fuzz::Check(d.stream.substr(0, fuzz::Consumed()).find(name) != std::string_view::npos,
                    "the name comes from the reply");
        fuzz::Check(d.stream.substr(0, fuzz::Consumed()).find("257") != std::string_view::npos, "the reply was a 257");
    }
    session = FtpConnection{};
    return 0;
}
