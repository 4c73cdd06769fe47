// The built-in socket and ICMP modules of the posix backend, called through their tables as the
// library calls them, all on loopback addresses.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "inetcall.h"
#include "platform/platform.h"
#include "platform/wsock_abi.h"

namespace {

// F appears only in the return type, so the compiler can't deduce it and the caller has to name
// it. The cast is unchecked: a type that doesn't match the function behind the name would compile
// and fail only when called.
template <class F>
F Function(platform::Module module, const char *name) {
    return reinterpret_cast<F>(platform::FindFunction(module, name));
}

// The function lists in the library's header are expanded here into one pointer member per
// function, named like the function and typed by its Kind. A function added to either list becomes
// a member without a change here.
struct SocketApi {
    // This has to stay the first member. Default initializers run in declaration order, and each
    // lookup below reads the module.
    platform::Module module = platform::LoadModule("ws2_32.dll");
#define INET_WSOCK_LOOKUP(name, Kind, failure) ws::Kind##Fn name = Function<ws::Kind##Fn>(module, #name);
    INET_WSOCK_FUNCTIONS(INET_WSOCK_LOOKUP)
    INET_WSOCK2_FUNCTIONS(INET_WSOCK_LOOKUP)
#undef INET_WSOCK_LOOKUP
};

// The table is filled on the first call and then shared by the fixture and the free helpers.
// Initialization of a local static is thread-safe, so the helper threads may use it too.
const SocketApi &Api() {
    static const SocketApi api;
    return api;
}

uint32_t Address(unsigned char a, unsigned char b, unsigned char c, unsigned char d) {
    const unsigned char bytes[4] = {a, b, c, d};
    uint32_t address;
    std::memcpy(&address, bytes, sizeof address);
    return address;
}

// Takes the port in host order and converts it. Port 0 is useful only for bind, where it asks the
// system to choose one; PortOf then tells which it was.
ws::SockAddrIn Loopback(uint16_t port) {
    ws::SockAddrIn address{};
    address.sin_family = ws::kAfInet;
    address.sin_port = Api().htons(port);
    address.sin_addr.s_addr = Address(127, 0, 0, 1);
    return address;
}

// The result points into the argument, so the address must outlive the call it is passed to.
const ws::SockAddr *AsAddr(const ws::SockAddrIn &address) { return reinterpret_cast<const ws::SockAddr *>(&address); }

// A Winsock set is a count with an array of sockets, not a bit mask, so the order of the list is
// kept. Nothing is checked against the array's size: the list must not exceed kFdSetSize.
ws::FdSet SetOf(std::initializer_list<ws::Socket> sockets) {
    ws::FdSet set{};
    for (ws::Socket s : sockets) set.fd_array[set.fd_count++] = s;
    return set;
}

// Each test runs between one WSAStartup and one WSACleanup. Sockets in open_ are closed at the end
// even when an assertion left the test early; those made by accept or by a direct socket call have
// to be added to open_ by hand.
class PosixSockets : public ::testing::Test {
protected:
    const SocketApi &api = Api();

    void SetUp() override {
        // Checked first because a call through a null pointer would crash the program instead of
        // failing the test.
        ASSERT_NE(api.WSAStartup, nullptr);
        ws::WsaData data;
        ASSERT_EQ(api.WSAStartup(0x0101, &data), 0);
    }
    void TearDown() override {
        // The sockets go before the cleanup, while the API is still started.
        for (ws::Socket s : open_) api.closesocket(s);
        api.WSACleanup();
    }

    // A failure is recorded but doesn't stop the test, and the invalid value is returned to the
    // caller without being added to open_.
    ws::Socket Open() {
        ws::Socket s = api.socket(ws::kAfInet, ws::kSockStream, 0);
        EXPECT_NE(s, ws::kInvalidSocket) << api.WSAGetLastError();
        if (s != ws::kInvalidSocket) open_.push_back(s);
        return s;
    }
    // For closing a socket in the middle of a test. It also leaves open_, because TearDown would
    // otherwise close the same number again, and by then the system may have given it to another
    // socket.
    void Close(ws::Socket s) {
        EXPECT_EQ(api.closesocket(s), 0);
        std::erase(open_, s);
    }
    // Works only on a socket that has a local name, by bind or connect. On one without,
    // getsockname fails, which is recorded, and the zeroed structure makes the result 0.
    uint16_t PortOf(ws::Socket s) {
        ws::SockAddrIn name{};
        // The length goes in as the size of the buffer and comes back as the size of the name, so
        // it must be set before the call.
        int length = sizeof name;
        EXPECT_EQ(api.getsockname(s, reinterpret_cast<ws::SockAddr *>(&name), &length), 0);
        return api.ntohs(name.sin_port);
    }
    // A listener on 127.0.0.1 at a port of the system's choice.
    ws::Socket Listener(uint16_t port = 0) {
        ws::Socket s = Open();
        ws::SockAddrIn address = Loopback(port);
        EXPECT_EQ(api.bind(s, AsAddr(address), sizeof address), 0) << api.WSAGetLastError();
        // From here on the system completes connections by itself and queues them, so a client can
        // connect before anything calls accept.
        EXPECT_EQ(api.listen(s, ws::kSomaxconn), 0) << api.WSAGetLastError();
        return s;
    }
    struct Pair {
        ws::Socket client, server;
    };
    // Both ends are made on one thread. The blocking connect returns because the listener's queue
    // takes the connection, and accept then picks it up without waiting.
    Pair Connected() {
        ws::Socket listener = Listener();
        ws::Socket client = Open();
        ws::SockAddrIn address = Loopback(PortOf(listener));
        EXPECT_EQ(api.connect(client, AsAddr(address), sizeof address), 0) << api.WSAGetLastError();
        ws::Socket server = api.accept(listener, nullptr, nullptr);
        EXPECT_NE(server, ws::kInvalidSocket) << api.WSAGetLastError();
        open_.push_back(server);
        // Closing the listener doesn't touch a connection that was already accepted.
        Close(listener);
        return {client, server};
    }
    // Waits up to ten seconds for data, the end or reset of a connection, or, on a listener, a
    // client to accept. It returns as soon as one is there, so the limit costs time only on
    // failure. A timeout and an error both give false.
    bool Readable(ws::Socket s) {
        ws::FdSet set = SetOf({s});
        ws::TimeVal limit{10, 0};
        return api.select(0, &set, nullptr, nullptr, &limit) == 1;
    }
    // recv on a socket that has nothing to read; if the socket blocks, the peer sends a byte
    // after the given time, so that a blocking socket returns 1 instead of hanging.
    int RecvOnEmpty(ws::Socket s, ws::Socket peer, std::chrono::milliseconds rescue) {
        std::mutex lock;
        std::condition_variable done;
        bool finished = false;
        std::thread helper([&] {
            std::unique_lock<std::mutex> guard(lock);
            // The predicate is tested before waiting and after each wakeup, so a recv that has
            // already returned, or a spurious wakeup, sends nothing. The byte goes out only when
            // the whole time passed with finished still false.
            if (!done.wait_for(guard, rescue, [&] { return finished; })) api.send(peer, "!", 1, 0);
        });
        char byte;
        int n = api.recv(s, &byte, 1, 0);
        // Taken straight after recv and put back at the end, so that the locking and joining in
        // between can't change the error the caller goes on to check.
        int error = api.WSAGetLastError();
        {
            // The flag is set under the lock so that the helper can't miss the notification
            // between testing the flag and going to sleep.
            std::lock_guard<std::mutex> guard(lock);
            finished = true;
        }
        done.notify_one();
        helper.join();
        api.WSASetLastError(error);
        return n;
    }

    std::vector<ws::Socket> open_;
};

TEST_F(PosixSockets, ModuleHasEveryFunctionByItsName) {
    // Every function the library binds, the classic ones and those of Windows Sockets 2.
#define INET_WSOCK_NAME(name, Kind, failure) #name,
    // The lists call the macro with three arguments, of which only the name is used here, turned
    // into a string.
    const char *names[] = {INET_WSOCK_FUNCTIONS(INET_WSOCK_NAME) INET_WSOCK2_FUNCTIONS(INET_WSOCK_NAME)};
#undef INET_WSOCK_NAME
    for (const char *name : names) EXPECT_NE(platform::FindFunction(api.module, name), nullptr) << name;
}

TEST_F(PosixSockets, StartupGrantsVersionOneOneAndIsCounted) {
    // The low byte is the major version and the high byte the minor one: 0x0002 asks for 2.0 and
    // is granted, 0x0001 asks for 1.0 and 0x0100 for 0.1, which are both below 1.1 and refused.
    const struct {
        uint16_t requested;
        int result;
    } cases[] = {{0x0101, 0}, {0x0202, 0}, {0x0002, 0}, {0x0001, ws::kVerNotSupported},
                 {0x0100, ws::kVerNotSupported}, {0x0000, ws::kVerNotSupported}};
    for (const auto &c : cases) {
        ws::WsaData data{};
        ASSERT_EQ(api.WSAStartup(c.requested, &data), c.result) << c.requested;
        // A refused startup isn't counted, so it must not be matched by a cleanup.
        if (c.result != 0) continue;
        // The version granted is 1.1 even when 2.0 or 2.2 was requested; the highest one supported
        // is reported separately as 2.2.
        EXPECT_EQ(data.wVersion, 0x0101);
        EXPECT_EQ(data.wHighVersion, 0x0202);
        EXPECT_NE(data.szDescription[0], '\0');
        EXPECT_EQ(api.WSACleanup(), 0);
    }

    // Without a started API: socket and gethostbyname refuse, WSACleanup has nothing to end.
    int started = 0;
    while (started < 64 && api.WSACleanup() == 0) ++started;
    // The loop above ended every startup still counted, at least the one from SetUp, and stopped
    // at the first cleanup that failed. The bound of 64 keeps it from running forever if cleanup
    // never failed.
    ASSERT_GE(started, 1);
    ASSERT_LT(started, 64);
    EXPECT_EQ(api.WSAGetLastError(), ws::kNotInitialised);
    // The error is cleared before each call so that the check sees one set by that call and not
    // the one left by the call before.
    api.WSASetLastError(0);
    EXPECT_EQ(api.socket(ws::kAfInet, ws::kSockStream, 0), ws::kInvalidSocket);
    EXPECT_EQ(api.WSAGetLastError(), ws::kNotInitialised);
    api.WSASetLastError(0);
    EXPECT_EQ(api.gethostbyname("127.0.0.1"), nullptr);
    EXPECT_EQ(api.WSAGetLastError(), ws::kNotInitialised);
    ws::WsaData data;
    // As many startups as were ended are made again, so that the counts of TearDown and of
    // anything else in the process still match. The socket opened afterwards shows that the API
    // works again.
    for (int i = 0; i < started; ++i) ASSERT_EQ(api.WSAStartup(0x0101, &data), 0);
    Open();
}

TEST_F(PosixSockets, FionbioSwitchesBlockingMode) {
    ws::Socket listener = Listener();
    ws::SockAddrIn address = Loopback(PortOf(listener));
    uint32_t on = 1, off = 0;

    ws::Socket nonBlocking = Open();
    ASSERT_EQ(api.ioctlsocket(nonBlocking, ws::kFionbio, &on), 0);
    // The connection may take a moment even on loopback. POSIX calls a connect under way
    // EINPROGRESS, while Winsock reports it as would-block.
    EXPECT_EQ(api.connect(nonBlocking, AsAddr(address), sizeof address), ws::kSocketError);
    EXPECT_EQ(api.WSAGetLastError(), ws::kWouldBlock);
    ws::FdSet writable = SetOf({nonBlocking});
    ws::TimeVal limit{10, 0};
    // A non-blocking socket becomes writable when its connect has finished.
    ASSERT_EQ(api.select(0, nullptr, &writable, nullptr, &limit), 1);
    // Connecting once more is how a Winsock program asks whether the first attempt succeeded;
    // is-connected means that it did.
    EXPECT_EQ(api.connect(nonBlocking, AsAddr(address), sizeof address), ws::kSocketError);
    EXPECT_EQ(api.WSAGetLastError(), ws::kIsConnected);
    char byte;
    // The listener never accepts this connection and sends nothing, so there is no byte to read.
    EXPECT_EQ(api.recv(nonBlocking, &byte, 1, 0), ws::kSocketError);
    EXPECT_EQ(api.WSAGetLastError(), ws::kWouldBlock);

    ws::Socket blockingAgain = Open();
    ASSERT_EQ(api.ioctlsocket(blockingAgain, ws::kFionbio, &on), 0);
    // Switching the mode off has to undo the line before: the connect below must wait for the
    // connection and return 0 instead of would-block.
    ASSERT_EQ(api.ioctlsocket(blockingAgain, ws::kFionbio, &off), 0);
    EXPECT_EQ(api.connect(blockingAgain, AsAddr(address), sizeof address), 0) << api.WSAGetLastError();

    // A null argument and an unknown command are told apart by their errors, even on a valid,
    // connected socket.
    EXPECT_EQ(api.ioctlsocket(blockingAgain, ws::kFionbio, nullptr), ws::kSocketError);
    EXPECT_EQ(api.WSAGetLastError(), ws::kFault);
    EXPECT_EQ(api.ioctlsocket(blockingAgain, 0x12345, &on), ws::kSocketError);
    EXPECT_EQ(api.WSAGetLastError(), ws::kInvalidArgument);
}

TEST_F(PosixSockets, FionreadAndPeekSeeWaitingBytes) {
    Pair pair = Connected();
    // Starts at a value that can't be right, so that the 0 below must have been written by the
    // call.
    uint32_t waiting = 99;
    ASSERT_EQ(api.ioctlsocket(pair.client, ws::kFionread, &waiting), 0);
    EXPECT_EQ(waiting, 0u);
    ASSERT_EQ(api.send(pair.server, "hello", 5, 0), 5);
    // A successful send only means that the system took the bytes; without this wait the count
    // could still be 0.
    ASSERT_TRUE(Readable(pair.client));
    ASSERT_EQ(api.ioctlsocket(pair.client, ws::kFionread, &waiting), 0);
    EXPECT_EQ(waiting, 5u);

    char text[8] = {};
    EXPECT_EQ(api.recv(pair.client, text, sizeof text, ws::kMsgPeek), 5);
    EXPECT_STREQ(text, "hello");
    ASSERT_EQ(api.ioctlsocket(pair.client, ws::kFionread, &waiting), 0);
    EXPECT_EQ(waiting, 5u);
    // Cleared so that the second read can't pass on the text left by the peek.
    std::memset(text, 0, sizeof text);
    EXPECT_EQ(api.recv(pair.client, text, sizeof text, 0), 5);
    EXPECT_STREQ(text, "hello");
    ASSERT_EQ(api.ioctlsocket(pair.client, ws::kFionread, &waiting), 0);
    EXPECT_EQ(waiting, 0u);
}

TEST_F(PosixSockets, AcceptedSocketTakesTheListenersBlockingMode) {
    // The non-blocking round comes first. On Linux an accepted socket doesn't inherit the
    // listener's non-blocking mode by itself, whereas Winsock programs expect it to, so both
    // directions are checked.
    for (uint32_t nonBlocking : {1u, 0u}) {
        SCOPED_TRACE(nonBlocking);
        ws::Socket listener = Listener();
        ASSERT_EQ(api.ioctlsocket(listener, ws::kFionbio, &nonBlocking), 0);
        if (nonBlocking) {
            EXPECT_EQ(api.accept(listener, nullptr, nullptr), ws::kInvalidSocket);
            EXPECT_EQ(api.WSAGetLastError(), ws::kWouldBlock);
        }
        ws::Socket client = Open();
        ws::SockAddrIn address = Loopback(PortOf(listener));
        ASSERT_EQ(api.connect(client, AsAddr(address), sizeof address), 0);
        // A connect that returned on the client's side doesn't prove that the listener's queue has
        // the connection yet, and a non-blocking accept would then fail with would-block.
        ASSERT_TRUE(Readable(listener));

        ws::SockAddrIn peer{};
        int length = sizeof peer;
        ws::Socket accepted = api.accept(listener, reinterpret_cast<ws::SockAddr *>(&peer), &length);
        ASSERT_NE(accepted, ws::kInvalidSocket) << api.WSAGetLastError();
        open_.push_back(accepted);
        EXPECT_EQ(length, static_cast<int>(sizeof peer));
        EXPECT_EQ(peer.sin_family, ws::kAfInet);
        EXPECT_EQ(peer.sin_addr.s_addr, Address(127, 0, 0, 1));
        EXPECT_EQ(api.ntohs(peer.sin_port), PortOf(client));

        if (nonBlocking) {
            // The long rescue time shouldn't be used up: recv returns at once and releases the
            // helper. If the socket did block, the byte sent after ten seconds would make the
            // result 1 and fail the test.
            EXPECT_EQ(RecvOnEmpty(accepted, client, std::chrono::seconds(10)), ws::kSocketError);
            EXPECT_EQ(api.WSAGetLastError(), ws::kWouldBlock);
        } else {
            // Here the socket should block. After 100 ms the client sends its byte, and recv
            // returns 1.
            EXPECT_EQ(RecvOnEmpty(accepted, client, std::chrono::milliseconds(100)), 1);
        }
    }
}

TEST_F(PosixSockets, SelectKeepsOnlyReadySocketsInTheirOrder) {
    Pair first = Connected(), idle = Connected(), last = Connected();
    ASSERT_EQ(api.send(first.server, "a", 1, 0), 1);
    ASSERT_EQ(api.send(last.server, "b", 1, 0), 1);
    // Both bytes have to arrive before the select below, which returns as soon as one socket is
    // ready and could otherwise miss the second.
    ASSERT_TRUE(Readable(first.client));
    ASSERT_TRUE(Readable(last.client));

    ws::FdSet read = SetOf({first.client, idle.client, last.client});
    ws::FdSet write = SetOf({idle.client});
    ws::FdSet except = SetOf({idle.client, first.client});
    ws::TimeVal limit{10, 0};
    // The result is the sum over the three sets, and a socket in several sets can count more than
    // once: two readable, one writable and none in the except set make 3.
    ASSERT_EQ(api.select(0, &read, &write, &except, &limit), 3);
    // The sets are rewritten in place. The idle socket in the middle is dropped and the last one
    // moves up from index 2 to 1.
    ASSERT_EQ(read.fd_count, 2u);
    EXPECT_EQ(read.fd_array[0], first.client);
    EXPECT_EQ(read.fd_array[1], last.client);
    ASSERT_EQ(write.fd_count, 1u);
    EXPECT_EQ(write.fd_array[0], idle.client);
    EXPECT_EQ(except.fd_count, 0u);

    // A connection that the peer closed is readable, and recv then reports its end.
    Close(idle.server);
    ASSERT_TRUE(Readable(idle.client));
    char byte;
    EXPECT_EQ(api.recv(idle.client, &byte, 1, 0), 0);
}

TEST_F(PosixSockets, FailedConnectShowsInTheExceptSet) {
    ws::Socket bound = Open();  // bound without a listener: connections are refused
    ws::SockAddrIn any = Loopback(0);
    ASSERT_EQ(api.bind(bound, AsAddr(any), sizeof any), 0);
    ws::SockAddrIn target = Loopback(PortOf(bound));
    ws::Socket s = Open();
    uint32_t on = 1;
    ASSERT_EQ(api.ioctlsocket(s, ws::kFionbio, &on), 0);
    ASSERT_EQ(api.connect(s, AsAddr(target), sizeof target), ws::kSocketError);
    if (api.WSAGetLastError() == ws::kConnRefused) return;  // refused at once, before any wait
    ASSERT_EQ(api.WSAGetLastError(), ws::kWouldBlock);
    ws::FdSet except = SetOf({s});
    ws::TimeVal limit{10, 0};
    // Winsock reports a failed connect in the except set. POSIX select marks such a socket as
    // writable instead, so the backend has to translate.
    EXPECT_EQ(api.select(0, nullptr, nullptr, &except, &limit), 1);
    ASSERT_EQ(except.fd_count, 1u);
    EXPECT_EQ(except.fd_array[0], s);
}

TEST_F(PosixSockets, SelectRefusesNothingToWaitForAndBadSockets) {
    ws::Socket s = Open();
    ws::FdSet empty{};
    ws::FdSet tooMany = SetOf({s});
    // Only the count is raised, to one more than the array holds, so it has to be refused on the
    // count alone.
    tooMany.fd_count = ws::kFdSetSize + 1;
    ws::FdSet one = SetOf({s});
    // The two bad sockets differ in kind: the first number fits a descriptor but isn't open, the
    // second lies just below the invalid-socket value. Both must end in the same not-a-socket
    // error.
    ws::FdSet notOpen = SetOf({ws::Socket(0x7FFFFFF0)});
    ws::FdSet notDescriptor = SetOf({ws::kInvalidSocket - 1});
    ws::TimeVal zero{0, 0}, negative{-1, 0}, negativeMicro{0, -5};
    const struct {
        const char *what;
        ws::FdSet *read;
        ws::FdSet *write;
        const ws::TimeVal *timeout;
        int error;
    } cases[] = {
        {"no sets", nullptr, nullptr, &zero, ws::kInvalidArgument},
        {"empty sets", &empty, &empty, &zero, ws::kInvalidArgument},
        {"too many", &tooMany, nullptr, &zero, ws::kInvalidArgument},
        {"negative seconds", &one, nullptr, &negative, ws::kInvalidArgument},
        {"negative microseconds", nullptr, &one, &negativeMicro, ws::kInvalidArgument},
        {"not open", &notOpen, nullptr, &zero, ws::kNotSocket},
        {"not a descriptor", nullptr, &notDescriptor, &zero, ws::kNotSocket},
    };
    for (const auto &c : cases) {
        // Cleared for each case, since several in a row expect the same error and a leftover one
        // would pass for it.
        api.WSASetLastError(0);
        EXPECT_EQ(api.select(0, c.read, c.write, nullptr, c.timeout), ws::kSocketError) << c.what;
        EXPECT_EQ(api.WSAGetLastError(), c.error) << c.what;
    }
}

TEST_F(PosixSockets, SelectTimesOutWithEmptySetsAfterTheGivenTime) {
    Pair pair = Connected();
    ws::FdSet read = SetOf({pair.client});
    ws::FdSet except = SetOf({pair.client});
    // The microseconds make 150 ms. Only a lower bound is checked below, because a busy machine
    // may wake the thread later.
    ws::TimeVal limit{0, 150000};
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(api.select(0, &read, nullptr, &except, &limit), 0);
    // The steady clock isn't moved by changes to the system time, which could make the wait look
    // shorter than it was.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
    EXPECT_EQ(read.fd_count, 0u);
    EXPECT_EQ(except.fd_count, 0u);
}

TEST_F(PosixSockets, SendAfterPeerResetFailsWithoutSigpipe) {
    // With the default action a SIGPIPE would end the test program.
    auto previous = std::signal(SIGPIPE, SIG_DFL);
    Pair pair = Connected();
    ASSERT_EQ(api.send(pair.client, "unread", 6, 0), 6);
    // The bytes must have reached the server's side before it closes. With nothing unread the
    // close would be an orderly end of the connection and not a reset.
    ASSERT_TRUE(Readable(pair.server));
    Close(pair.server);  // with unread data: the peer resets the connection
    // Waits until the reset has arrived, so that even the first send below fails.
    ASSERT_TRUE(Readable(pair.client));
    // POSIX typically reports the reset once and a broken pipe, with SIGPIPE, for later sends.
    // Winsock programs expect the same error each time, so one attempt wouldn't be enough.
    for (int i = 0; i < 3; ++i) {
        api.WSASetLastError(0);
        EXPECT_EQ(api.send(pair.client, "more", 4, 0), ws::kSocketError) << i;
        EXPECT_EQ(api.WSAGetLastError(), ws::kConnReset) << i;
    }
    std::signal(SIGPIPE, previous);
}

TEST_F(PosixSockets, CallsReportWinsockErrors) {
    ws::Socket s = Open();
    ws::SockAddrIn address = Loopback(0);
    ws::SockAddrIn foreign = address;
    foreign.sin_family = 16;  // AF_APPLETALK
    ws::SockAddrIn name{};
    int length = sizeof name;
    char byte;

    // The length of 8 is too short for a sockaddr_in, and the call has to fail on that although
    // the structure itself is complete.
    EXPECT_EQ(api.bind(s, AsAddr(address), 8), ws::kSocketError);
    EXPECT_EQ(api.WSAGetLastError(), ws::kFault);
    EXPECT_EQ(api.bind(s, AsAddr(foreign), sizeof foreign), ws::kSocketError);
    EXPECT_EQ(api.WSAGetLastError(), ws::kAfNoSupport);
    // The checks from here to the failing recv need the socket unbound and unconnected, so they
    // must come before the successful bind. Linux would answer getsockname with a zero name and
    // let listen choose a port; Winsock refuses both.
    EXPECT_EQ(api.getsockname(s, reinterpret_cast<ws::SockAddr *>(&name), &length), ws::kSocketError);
    EXPECT_EQ(api.WSAGetLastError(), ws::kInvalidArgument);
    EXPECT_EQ(api.listen(s, 5), ws::kSocketError);
    EXPECT_EQ(api.WSAGetLastError(), ws::kInvalidArgument);
    EXPECT_EQ(api.recv(s, &byte, -1, 0), ws::kSocketError);
    EXPECT_EQ(api.WSAGetLastError(), ws::kInvalidArgument);
    EXPECT_EQ(api.recv(s, &byte, 1, 0), ws::kSocketError);
    EXPECT_EQ(api.WSAGetLastError(), ws::kNotConnected);
    EXPECT_EQ(api.socket(16, ws::kSockStream, 0), ws::kInvalidSocket);
    EXPECT_EQ(api.WSAGetLastError(), ws::kAfNoSupport);
    EXPECT_EQ(api.socket(ws::kAfInet, 5, 0), ws::kInvalidSocket);
    EXPECT_EQ(api.WSAGetLastError(), ws::kSocketTypeNoSupport);

    // A bound port without a listener refuses; a second listener on a port is refused.
    ASSERT_EQ(api.bind(s, AsAddr(address), sizeof address), 0);
    ws::SockAddrIn target = Loopback(PortOf(s));
    ws::Socket client = Open();
    EXPECT_EQ(api.connect(client, AsAddr(target), sizeof target), ws::kSocketError);
    EXPECT_EQ(api.WSAGetLastError(), ws::kConnRefused);
    // The port gets its listener before the next connect, so that the refusal there comes from the
    // address and not from a port where nobody listens. On Linux, a connect to INADDR_ANY would
    // reach the local host.
    ASSERT_EQ(api.listen(s, 5), 0);
    ws::SockAddrIn any = target;  // the listener's port on INADDR_ANY: no remote host
    any.sin_addr.s_addr = 0;
    EXPECT_EQ(api.connect(client, AsAddr(any), sizeof any), ws::kSocketError);
    EXPECT_EQ(api.WSAGetLastError(), ws::kAddrNotAvail);
    ws::Socket second = Open();
    EXPECT_EQ(api.bind(second, AsAddr(target), sizeof target), ws::kSocketError);
    EXPECT_EQ(api.WSAGetLastError(), ws::kAddrInUse);

    ws::Socket closed = Open();
    Close(closed);
    // No socket is opened between the close and these calls, so the number can't have been given
    // out again and must be unknown.
    EXPECT_EQ(api.closesocket(closed), ws::kSocketError);
    EXPECT_EQ(api.WSAGetLastError(), ws::kNotSocket);
    EXPECT_EQ(api.send(closed, "x", 1, 0), ws::kSocketError);
    EXPECT_EQ(api.WSAGetLastError(), ws::kNotSocket);
}

TEST_F(PosixSockets, PortOfClosedConnectionsCanBeBoundAgain) {
    ws::Socket listener = Listener();
    uint16_t port = PortOf(listener);
    ws::Socket client = Open();
    ws::SockAddrIn address = Loopback(port);
    ASSERT_EQ(api.connect(client, AsAddr(address), sizeof address), 0);
    ws::Socket server = api.accept(listener, nullptr, nullptr);
    ASSERT_NE(server, ws::kInvalidSocket);
    open_.push_back(server);
    // The side that closes first keeps the port in TIME_WAIT.
    Close(server);
    // The client must have seen the server's end before it closes too. Otherwise both sides could
    // close at the same time, and it would no longer be certain which one keeps the port.
    ASSERT_TRUE(Readable(client));
    Close(client);
    Close(listener);

    ws::Socket again = Open();
    // Plain POSIX refuses this bind while the old connection is in TIME_WAIT, unless the socket
    // allows address reuse. Any change here must still refuse a port with a live listener, which
    // CallsReportWinsockErrors checks.
    EXPECT_EQ(api.bind(again, AsAddr(address), sizeof address), 0) << api.WSAGetLastError();
    EXPECT_EQ(api.listen(again, 5), 0) << api.WSAGetLastError();
}

TEST_F(PosixSockets, AddressTextAndByteOrder) {
    const uint32_t none = ws::kInaddrNone;
    const struct {
        const char *text;
        uint32_t address;
    } cases[] = {
        {"127.0.0.1", Address(127, 0, 0, 1)}, {"1.2.3", Address(1, 2, 0, 3)},
        {"0x7f.1", Address(127, 0, 0, 1)},    {"010.0.0.1", Address(8, 0, 0, 1)},
        {"255.255.255.255", none},            {"", none},
        {"256.1.1.1", none},                  {"a.b", none},
        {"1.2.3.4.5", none},                  {nullptr, none},
    };
    // The null text is replaced for the message only, since a null char pointer can't be streamed.
    for (const auto &c : cases) EXPECT_EQ(api.inet_addr(c.text), c.address) << (c.text ? c.text : "(null)");

    EXPECT_STREQ(api.inet_ntoa(ws::InAddr{Address(192, 168, 0, 1)}), "192.168.0.1");
    EXPECT_STREQ(api.inet_ntoa(ws::InAddr{none}), "255.255.255.255");
    // Both sides are compared as they lie in memory, so the check holds on hosts of either byte
    // order.
    EXPECT_EQ(api.htonl(0x01020304), Address(1, 2, 3, 4));
    uint16_t port = api.htons(0x1234);
    unsigned char bytes[2];
    std::memcpy(bytes, &port, sizeof bytes);
    EXPECT_EQ(bytes[0], 0x12);
    EXPECT_EQ(bytes[1], 0x34);
    EXPECT_EQ(api.ntohs(port), 0x1234);
}

TEST_F(PosixSockets, HostLookupsArePerThread) {
    ws::HostEnt *mine = api.gethostbyname("127.0.0.1");
    ASSERT_NE(mine, nullptr) << api.WSAGetLastError();
    EXPECT_STREQ(mine->h_name, "127.0.0.1");
    EXPECT_NE(mine->h_aliases, nullptr);
    EXPECT_EQ(mine->h_addrtype, ws::kAfInet);
    EXPECT_EQ(mine->h_length, 4);
    ASSERT_NE(mine->h_addr_list[0], nullptr);
    // The entry holds four raw bytes in network order, two of them zero, so it is compared by
    // length and not as a string.
    EXPECT_EQ(std::memcmp(mine->h_addr_list[0], "\x7f\0\0\x01", 4), 0);
    EXPECT_EQ(mine->h_addr_list[1], nullptr);

    ws::HostEnt *theirs = nullptr;
    bool theirsRight = false;
    std::thread other([&] {
        theirs = api.gethostbyname("127.0.0.2");
        // The contents are checked inside the thread, because the entry belongs to it and may be
        // gone once it has ended. After the join only the pointer is compared.
        theirsRight = theirs && theirs->h_addr_list[0] && std::memcmp(theirs->h_addr_list[0], "\x7f\0\0\x02", 4) == 0;
    });
    other.join();
    EXPECT_TRUE(theirsRight);
    EXPECT_NE(theirs, mine);
    // The lookup on the other thread must not have overwritten this thread's entry.
    EXPECT_STREQ(mine->h_name, "127.0.0.1");
    EXPECT_EQ(std::memcmp(mine->h_addr_list[0], "\x7f\0\0\x01", 4), 0);

    // An IPv4 address has to be 4 bytes long, so 3 is a fault. Family 23 is IPv6 in Winsock's
    // numbering, which this call doesn't support.
    EXPECT_EQ(api.gethostbyaddr("\x7f\0\0\x01", 3, ws::kAfInet), nullptr);
    EXPECT_EQ(api.WSAGetLastError(), ws::kFault);
    EXPECT_EQ(api.gethostbyaddr("\x7f\0\0\x01", 4, 23), nullptr);
    EXPECT_EQ(api.WSAGetLastError(), ws::kAfNoSupport);

    char host[256];
    // One byte has room for the terminator only, so the name doesn't fit.
    EXPECT_EQ(api.gethostname(host, 1), ws::kSocketError);
    EXPECT_EQ(api.WSAGetLastError(), ws::kFault);
    ASSERT_EQ(api.gethostname(host, sizeof host), 0);
    EXPECT_NE(host[0], '\0');
}

// Turns the null-terminated address list into strings of its own. They stay valid when the next
// lookup reuses the entry, and when the next inet_ntoa reuses its text buffer.
std::vector<std::string> Dotted(const ws::HostEnt *entry) {
    std::vector<std::string> dotted;
    for (char **address = entry->h_addr_list; *address; ++address) {
        ws::InAddr in;
        // Copied because a char pointer promises no alignment for an address.
        std::memcpy(&in, *address, sizeof in);
        dotted.push_back(Api().inet_ntoa(in));
    }
    return dotted;
}

TEST_F(PosixSockets, TheEmptyNameIsTheLocalHost) {
    char host[256];
    ASSERT_EQ(api.gethostname(host, sizeof host), 0);
    std::vector<std::string> expected{"127.0.0.1"};  // what Winsock gives a host that knows no other
    std::string name = host;
    // The machine's own name may not resolve, in which case the defaults above stand. The results
    // are copied out at once, since the lookup of the empty name may reuse the same entry.
    if (ws::HostEnt *named = api.gethostbyname(host)) {
        expected = Dotted(named);
        name = named->h_name;
    }
    ws::HostEnt *local = api.gethostbyname("");
    ASSERT_NE(local, nullptr) << api.WSAGetLastError();
    EXPECT_EQ(local->h_name, name);
    EXPECT_EQ(Dotted(local), expected);
    ASSERT_NE(local->h_aliases, nullptr);

    char **addresses = nullptr;
    int count = 0;
    // The library's own call has to give the same addresses in the same order as the socket
    // module.
    ASSERT_EQ(InetResolveHostname("", &addresses, &count), InetSuccess);
    EXPECT_EQ(std::vector<std::string>(addresses, addresses + count), expected);
    // Each string is an allocation of its own, so the strings are freed before the array that
    // holds their pointers.
    for (int i = 0; i < count; ++i) InetFreeMemory(addresses[i]);
    InetFreeMemory(addresses);
}

TEST_F(PosixSockets, LastErrorIsPerThread) {
    api.WSASetLastError(1234);
    int seen = 0;
    std::thread other([&] {
        api.WSASetLastError(42);
        seen = api.WSAGetLastError();
    });
    // The join makes sure that the other thread has set its error before this thread's is read; a
    // shared value would show 42 here.
    other.join();
    EXPECT_EQ(seen, 42);
    EXPECT_EQ(api.WSAGetLastError(), 1234);
}

// Unlike the socket table this isn't shared: each test makes its own. The lookups read the module,
// so it has to stay the first member.
struct IcmpApi {
    platform::Module module = platform::LoadModule("icmp.dll");
    ws::IcmpCreateFileFn create = Function<ws::IcmpCreateFileFn>(module, "IcmpCreateFile");
    ws::IcmpCloseHandleFn close = Function<ws::IcmpCloseHandleFn>(module, "IcmpCloseHandle");
    ws::IcmpSendEchoFn send = Function<ws::IcmpSendEchoFn>(module, "IcmpSendEcho");
};

// Echo requests need the ping socket (net.ipv4.ping_group_range) or a raw socket (root).
#define OPEN_ICMP_OR_SKIP(icmp, handle)                                                              \
    ws::Handle handle = (icmp).create();                                                             \
    if (handle == ws::InvalidHandle())                                                               \
        GTEST_SKIP() << "no ICMP socket for this user (error " << platform::LastError() << ")"

TEST(PosixIcmp, RefusesBadHandlesAndSmallReplyBuffers) {
    IcmpApi icmp;
    ASSERT_NE(icmp.send, nullptr);
    // The reply structure is written at the start of the buffer, which therefore needs its
    // alignment; a plain byte array promises none.
    alignas(ws::IcmpEchoReply) unsigned char replies[128];
    // These calls follow the Windows convention of 0 for failure and 1 for success, the opposite
    // of the socket calls, and leave their error in the platform's last error.
    EXPECT_EQ(icmp.close(nullptr), 0);
    EXPECT_EQ(platform::LastError(), ws::kErrorInvalidHandle);
    EXPECT_EQ(icmp.close(ws::InvalidHandle()), 0);
    EXPECT_EQ(platform::LastError(), ws::kErrorInvalidHandle);
    // A null handle gives a different error here than in close: invalid parameter, not invalid
    // handle.
    EXPECT_EQ(icmp.send(nullptr, Address(127, 0, 0, 1), nullptr, 0, nullptr, replies, sizeof replies, 1000), 0u);
    EXPECT_EQ(platform::LastError(), ws::kErrorInvalidParameter);

    // Everything above needs no ICMP socket and so runs for any user. The macro declares the
    // handle and may leave the test, so it has to stand as a statement of its own in the test
    // body.
    OPEN_ICMP_OR_SKIP(icmp, handle);
    char data[16] = "0123456789abcde";
    // The least size is the reply structure, the data sent and 8 more bytes. The data is 16 bytes
    // long: 15 characters and the terminator. One byte less must be refused before any echo is
    // reported.
    uint32_t needed = sizeof(ws::IcmpEchoReply) + sizeof data + 8;
    EXPECT_EQ(icmp.send(handle, Address(127, 0, 0, 1), data, sizeof data, nullptr, replies, needed - 1, 1000), 0u);
    EXPECT_EQ(platform::LastError(), ws::kIpBufTooSmall);
    // The size is sufficient here, so the missing buffer alone causes the error.
    EXPECT_EQ(icmp.send(handle, Address(127, 0, 0, 1), data, sizeof data, nullptr, nullptr, needed, 1000), 0u);
    EXPECT_EQ(platform::LastError(), ws::kIpBufTooSmall);
    EXPECT_EQ(icmp.close(handle), 1);
    // A handle that has been closed must be recognized as such, instead of being closed a second
    // time.
    EXPECT_EQ(icmp.close(handle), 0);
    EXPECT_EQ(platform::LastError(), ws::kErrorInvalidHandle);
}

TEST(PosixIcmp, LoopbackEchoesTheData) {
    IcmpApi icmp;
    OPEN_ICMP_OR_SKIP(icmp, handle);
    const char data[] = "inetcall echo";
    // Exactly the least size accepted, with 14 bytes of data: 13 characters and the terminator.
    alignas(ws::IcmpEchoReply) unsigned char replies[sizeof(ws::IcmpEchoReply) + sizeof data + 8];
    ws::IpOptionInformation options{};
    options.Ttl = 32;
    ASSERT_EQ(icmp.send(handle, Address(127, 0, 0, 1), const_cast<char *>(data), sizeof data, &options, replies,
                        sizeof replies, 5000),
              1u)
        << platform::LastError();
    ws::IcmpEchoReply reply;
    std::memcpy(&reply, replies, sizeof reply);
    EXPECT_EQ(reply.Status, ws::kIpSuccess);
    EXPECT_EQ(reply.Address, Address(127, 0, 0, 1));
    EXPECT_EQ(reply.DataSize, sizeof data);
    // The data pointer leads into the caller's own buffer, right behind the structure. There is
    // nothing to free, and it is valid only as long as the buffer is.
    EXPECT_EQ(reply.Data, replies + sizeof reply);
    EXPECT_EQ(std::memcmp(replies + sizeof reply, data, sizeof data), 0);
    EXPECT_GT(reply.Options.Ttl, 0);
    EXPECT_EQ(reply.Options.OptionsSize, 0);
    EXPECT_EQ(reply.Options.OptionsData, nullptr);

    // The next request on the handle, without data or options, as the library sends it.
    ASSERT_EQ(icmp.send(handle, Address(127, 0, 0, 1), nullptr, 0, nullptr, replies, sizeof replies, 5000), 1u)
        << platform::LastError();
    // The same buffer is used again, so the size of 0 below shows that the second reply replaced
    // the first.
    std::memcpy(&reply, replies, sizeof reply);
    EXPECT_EQ(reply.Status, ws::kIpSuccess);
    EXPECT_EQ(reply.DataSize, 0);
    EXPECT_EQ(icmp.close(handle), 1);
}

TEST(PosixIcmp, UnreachableAddressGivesNoSuccessfulReply) {
    IcmpApi icmp;
    OPEN_ICMP_OR_SKIP(icmp, handle);
    alignas(ws::IcmpEchoReply) unsigned char replies[128];
    // A documentation address: without a route the send fails; with one, nothing answers in time
    // or a router reports it unreachable.
    uint32_t count = icmp.send(handle, Address(198, 51, 100, 7), nullptr, 0, nullptr, replies, sizeof replies, 300);
    // No reply is a valid outcome, but the call must then leave a real cause in the last error:
    // neither success nor the access error.
    if (count == 0) {
        EXPECT_NE(platform::LastError(), ws::kErrorNoAccess);
        EXPECT_NE(platform::LastError(), ws::kIpSuccess);
    } else {
        // A reply can only be a router's report here, so its status has to say that the echo
        // failed.
        ASSERT_EQ(count, 1u);
        ws::IcmpEchoReply reply;
        std::memcpy(&reply, replies, sizeof reply);
        EXPECT_NE(reply.Status, ws::kIpSuccess);
    }
    EXPECT_EQ(icmp.close(handle), 1);
}

// getaddrinfo hands out its list in the Windows layout (ADDRINFOA: the name before the address, a
// size_t length, family 23 for IPv6), getnameinfo writes either family, and its failures are
// Winsock's numbers.
TEST_F(PosixSockets, TheResolverOfBothFamiliesInTheWindowsLayout) {
    ws::AddrInfo hints{};
    hints.ai_socktype = ws::kSockStream;
    // The numeric flag keeps the resolver from asking a name server. The family stays 0, so the
    // text alone decides that the result is IPv6.
    hints.ai_flags = ws::kAiNumericHost | ws::kAiCanonName;
    ws::AddrInfo *list = nullptr;
    ASSERT_EQ(api.getaddrinfo("::1", nullptr, &hints, &list), 0);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->ai_family, ws::kAfInet6);
    EXPECT_EQ(list->ai_socktype, ws::kSockStream);
    // The length must be that of the Windows structure, since callers copy or pass on that many
    // bytes.
    EXPECT_EQ(list->ai_addrlen, sizeof(ws::SockAddrIn6));
    ws::SockAddrIn6 v6;
    std::memcpy(&v6, list->ai_addr, sizeof v6);
    EXPECT_EQ(v6.sin6_family, ws::kAfInet6);
    const unsigned char loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    EXPECT_EQ(std::memcmp(v6.sin6_addr.bytes, loopback, 16), 0);
    char text[ws::kNiMaxHost];
    // The address goes back in just as getaddrinfo gave it, so both functions have to agree on the
    // layout.
    ASSERT_EQ(api.getnameinfo(list->ai_addr, static_cast<int>(list->ai_addrlen), text, sizeof text, nullptr, 0,
                              ws::kNiNumericHost),
              0);
    EXPECT_STREQ(text, "::1");
    // The list must go back through the same module that made it, and before the pointer is reused
    // for the next lookup.
    api.freeaddrinfo(list);

    // The canonical name is no longer requested, so its pointer has to be null below.
    hints.ai_flags = 0;
    hints.ai_family = ws::kAfInet;
    ASSERT_EQ(api.getaddrinfo("127.0.0.7", nullptr, &hints, &list), 0);
    EXPECT_EQ(list->ai_family, ws::kAfInet);
    EXPECT_EQ(list->ai_addrlen, sizeof(ws::SockAddrIn));
    EXPECT_EQ(list->ai_canonname, nullptr);
    ASSERT_EQ(api.getnameinfo(list->ai_addr, static_cast<int>(list->ai_addrlen), text, sizeof text, nullptr, 0,
                              ws::kNiNumericHost),
              0);
    EXPECT_STREQ(text, "127.0.0.7");
    // The hints fix both the family and the socket type, so one numeric address gives a single
    // entry.
    EXPECT_EQ(list->ai_next, nullptr);
    api.freeaddrinfo(list);

    // In turn: an address of the other family, twice, which counts as a host that wasn't found;
    // then an unknown family, an unknown flag and an unknown socket type.
    const struct {
        const char *node;
        int family, flags, socktype, error;
    } failures[] = {
        {"::1", ws::kAfInet, 0, ws::kSockStream, ws::kHostNotFound},
        {"127.0.0.1", ws::kAfInet6, 0, ws::kSockStream, ws::kHostNotFound},
        {"::1", 16, 0, ws::kSockStream, ws::kAfNoSupport},
        {"::1", 0, 0x40000000, ws::kSockStream, ws::kInvalidArgument},
        {"::1", 0, 0, 9, ws::kSocketTypeNoSupport},
    };
    for (const auto &f : failures) {
        ws::AddrInfo h{};
        h.ai_family = f.family;
        h.ai_flags = f.flags;
        h.ai_socktype = f.socktype;
        // Set to a pointer that isn't null so that the check below proves that a failed call
        // clears it. Nothing may follow this pointer.
        list = reinterpret_cast<ws::AddrInfo *>(1);
        EXPECT_EQ(api.getaddrinfo(f.node, nullptr, &h, &list), f.error) << f.node << " " << f.family;
        // The error is both returned and left as the last error, and the two must agree.
        EXPECT_EQ(api.WSAGetLastError(), f.error) << f.node;
        EXPECT_EQ(list, nullptr) << f.node;
    }
}

// IPv6 sockets: listen, connect, accept and the names of both ends in the Windows layout; the
// error of a refused connect through getsockopt(SO_ERROR).
TEST_F(PosixSockets, Ipv6ConnectionsAndTheErrorOfAFailedConnect) {
    // Open makes IPv4 sockets only, so the sockets of this test are created directly and added to
    // open_ by hand.
    ws::Socket listener = api.socket(ws::kAfInet6, ws::kSockStream, 0);
    ASSERT_NE(listener, ws::kInvalidSocket);
    open_.push_back(listener);
    ws::SockAddrIn6 address{};
    address.sin6_family = ws::kAfInet6;
    // With the other bytes zero this is the loopback address ::1, and the zero port lets the
    // system choose one.
    address.sin6_addr.bytes[15] = 1;
    ASSERT_EQ(api.bind(listener, reinterpret_cast<ws::SockAddr *>(&address), sizeof address), 0);
    ASSERT_EQ(api.listen(listener, 4), 0);
    ws::SockAddrIn6 bound{};
    int length = sizeof(ws::SockAddrIn);  // too small for an IPv6 name
    EXPECT_EQ(api.getsockname(listener, reinterpret_cast<ws::SockAddr *>(&bound), &length), ws::kSocketError);
    EXPECT_EQ(api.WSAGetLastError(), ws::kFault);
    // Set again after the failed call, because the length is both input and output.
    length = sizeof bound;
    ASSERT_EQ(api.getsockname(listener, reinterpret_cast<ws::SockAddr *>(&bound), &length), 0);
    EXPECT_EQ(length, static_cast<int>(sizeof bound));
    EXPECT_EQ(bound.sin6_family, ws::kAfInet6);
    EXPECT_NE(bound.sin6_port, 0);

    ws::Socket client = api.socket(ws::kAfInet6, ws::kSockStream, 0);
    ASSERT_NE(client, ws::kInvalidSocket);
    open_.push_back(client);
    ASSERT_EQ(api.connect(client, reinterpret_cast<ws::SockAddr *>(&bound), sizeof bound), 0);
    ws::SockAddrIn6 from{};
    length = sizeof from;
    ws::Socket accepted = api.accept(listener, reinterpret_cast<ws::SockAddr *>(&from), &length);
    ASSERT_NE(accepted, ws::kInvalidSocket);
    open_.push_back(accepted);
    EXPECT_EQ(from.sin6_family, ws::kAfInet6);
    EXPECT_EQ(from.sin6_addr.bytes[15], 1);
    ws::SockAddrIn6 peer{};
    length = sizeof peer;
    ASSERT_EQ(api.getpeername(client, reinterpret_cast<ws::SockAddr *>(&peer), &length), 0);
    // Both ports are in network order, so they can be compared without conversion.
    EXPECT_EQ(peer.sin6_port, bound.sin6_port);
    // A listener has no peer, even while a connection it accepted is open.
    EXPECT_EQ(api.getpeername(listener, reinterpret_cast<ws::SockAddr *>(&peer), &length), ws::kSocketError);
    EXPECT_EQ(api.WSAGetLastError(), ws::kNotConnected);

    // A refused non-blocking connect: would-block first, then the refusal as SO_ERROR.
    ws::Socket closedPort = api.socket(ws::kAfInet6, ws::kSockStream, 0);
    open_.push_back(closedPort);
    // The port is kept before the listener closes; after that nobody listens on it and a connect
    // is refused.
    ws::SockAddrIn6 nowhere = bound;
    Close(listener);
    uint32_t on = 1;
    ASSERT_EQ(api.ioctlsocket(closedPort, ws::kFionbio, &on), 0);
    int connected = api.connect(closedPort, reinterpret_cast<ws::SockAddr *>(&nowhere), sizeof nowhere);
    if (connected != 0) {
        ASSERT_EQ(api.WSAGetLastError(), ws::kWouldBlock);
        ws::FdSet writable = SetOf({closedPort}), failed = SetOf({closedPort});
        ws::TimeVal limit{5, 0};
        // The failed socket may count in both sets, so the result can be 1 or 2. Only its place in
        // the except set is required.
        EXPECT_GE(api.select(0, nullptr, &writable, &failed, &limit), 1);
        EXPECT_EQ(failed.fd_count, 1u);
    }
    int error = 0;
    length = sizeof error;
    // Reading the option gives the outcome of the connect, which has to be translated to Winsock's
    // number and not passed on as the system's errno.
    ASSERT_EQ(api.getsockopt(closedPort, ws::kSolSocket, ws::kSoError, reinterpret_cast<char *>(&error), &length), 0);
    EXPECT_EQ(error, ws::kConnRefused);
    // An option that isn't supported has to fail with an error, so that the caller doesn't take
    // the old contents of its buffer for an answer.
    EXPECT_EQ(api.getsockopt(closedPort, ws::kSolSocket, 0x1001, reinterpret_cast<char *>(&error), &length),
              ws::kSocketError);
    EXPECT_EQ(api.WSAGetLastError(), ws::kNoProtocolOption);
}

}  // namespace
