// The 227 reply parse: any text, exactly its size on the heap, into exactly the 44 bytes the
// address needs. A parse that succeeds names four numbers as a dotted address and a port made of
// the next two, as the reply's own digits say.
#include <cstdio>
#include <cstring>
#include <memory>

#include "ftp/data.h"
#include "inetcall.h"
#include "socket_module.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::unique_ptr<char[]> text(new char[size + 1]);
    std::memcpy(text.get(), data, size);
    text[size] = '\0';
    std::unique_ptr<char[]> address(new char[44]);
    int port = -1;
    int result = FtpParsePasvReply(text.get(), address.get(), &port);
    fuzz::Check(result == 0 || result == InetErrFtpCommandFailed, "the parse gives 0 or the command failure");
    if (result != 0) return 0;
    fuzz::Check(std::memchr(text.get(), '(', size) != nullptr, "a parse that succeeds found an opening parenthesis");
    fuzz::Check(std::memchr(address.get(), '\0', 44) != nullptr, "the address text ends inside its 44 bytes");
    unsigned n[4];
    char tail;
    fuzz::Check(std::sscanf(address.get(), "%u.%u.%u.%u%c", &n[0], &n[1], &n[2], &n[3], &tail) == 4,
                "the address text is four dotted numbers");
    return 0;
}
