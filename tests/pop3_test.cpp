// The POP3 client against the scripted server: the response reader, sessions, the mailbox commands,
// message retrieval, header fields and the returned blocks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/detail.h"
#include "core/hooks.h"
#include "core/system.h"
#include "inetcall.h"
#include "kit/server.h"
#include "mail/pop3.h"
#include "net/connection.h"
#include "platform/platform.h"
#include "pop3_support.h"
#include "socket/wsock.h"
#include "support.h"

namespace {

using namespace std::chrono_literals;
using pop3test::LoggedIn;
using pop3test::OnPop3Port;
using pop3test::Quit;
using pop3test::Take;

// A raw connection to a scripted server, for the transfer operations.
struct Raw {
    // Raw is declared after the server in the tests, so it is destroyed first. Its socket is then
    // closed before the server goes, which lets a script that waits for the client's close come to
    // its end.
    explicit Raw(const kit::Server &server) { EXPECT_EQ(ConnectToServer("127.0.0.1", server.Port(), 0, &s), 0); }
    ~Raw() {
        if (s != ws::kInvalidSocket) sock::closesocket(s);
    }
    // One response; its text, or "<code>" on failure.
    std::string Read(const char *terminator) {
        // A non-null preset, so that the check for null on failure proves that the reader cleared
        // the pointer.
        char *response = reinterpret_cast<char *>(1);
        size_t length = 0;
        int result = Pop3ReadResponse(s, terminator, &response, &length);
        if (result != InetSuccess) {
            EXPECT_EQ(response, nullptr);
            return "<" + std::to_string(result) + ">";
        }
        std::string text(response, length);
        // The response is also a C string: the null comes right after its last counted byte.
        EXPECT_EQ(std::strlen(response), length);
        std::free(response);
        return text;
    }
    // kInvalidSocket means that there is nothing to close. A test that closes the socket itself
    // has to put this value back, or the destructor would close it a second time.
    ws::Socket s = ws::kInvalidSocket;
};

// A tick counter that jumps by a whole time-out at every reading: every wait runs out at once.
uint32_t g_tick;
// The sum is unsigned, so running past the 32-bit range wraps around and does no harm.
uint32_t JumpingTick() { return g_tick += kPop3TimeoutMs; }

// Reset g_allocations before each use: g_failAt counts from 1, relative to that reset.
int g_allocations, g_failAt;
// Exactly one allocation fails and the later ones succeed again, so that clean-up code after the
// failure can still allocate. A size of 0 is raised to 1 because malloc(0) may return null, which
// would look like the planned failure.
void *FailingAllocate(size_t size) { return ++g_allocations == g_failAt ? nullptr : std::malloc(size ? size : 1); }

// The text "..x" is a doubled period as it travels on the wire. The reader returns it unchanged;
// Pop3SplitMessage turns it into ".x".
const std::string kMessage = "+OK 40 octets\r\nFrom: a\r\nSubject: b\r\n\r\nHello\r\n..x\r\n.\r\n";

// A receive may return any part of a response, so the terminator must be found across receives as
// well. The first table covers short status lines, the second part a whole message.
TEST(Pop3ReadResponse, JoinsPiecesUpToTheTerminatorWhereverItIsCut) {
    const struct {
        const char *what;
        kit::Step delivery;
        std::string expected;
    } cases[] = {
        {"one piece", kit::Send("+OK 2 320\r\n"), "+OK 2 320\r\n"},
        {"byte by byte", kit::SendEachByte("+OK 2 320\r\n"), "+OK 2 320\r\n"},
        {"\"-ERR\" later in the line is no refusal", kit::Send("+OK -ERR\r\n"), "+OK -ERR\r\n"},
        {"lower case is no refusal", kit::Send("-err x\r\n"), "-err x\r\n"},
        {"a bare line feed does not end a line", kit::SendSplit("+OK a\nb\r\n", {5}), "+OK a\nb\r\n"},
    };
    for (const auto &c : cases) {
        // A fresh server and connection per case, so that bytes left over from one case cannot be
        // read by the next.
        kit::Server server({c.delivery, kit::WaitForClose()});
        Raw raw(server);
        EXPECT_EQ(raw.Read("\r\n"), c.expected) << c.what;
    }
    // A message cut at every position, so the terminator is split between receives in every way.
    for (size_t cut = 1; cut < kMessage.size(); ++cut) {
        kit::Server server({kit::SendSplit(kMessage, {cut}), kit::WaitForClose()});
        Raw raw(server);
        EXPECT_EQ(raw.Read("\r\n.\r\n"), kMessage) << "cut at " << cut;
    }
}

// Pop3ReadResponse is given a bare socket and no buffer that lasts between calls. Anything it took
// past the terminator would be lost to the next read, so four responses sent at once must come out
// one by one.
TEST(Pop3ReadResponse, TakesNothingPastTheTerminator) {
    kit::Server server({kit::Send("+OK 1 octets\r\nx\r\n.\r\n+OK next\r\n-ERR no such message\r\n+OK last\r\n"),
                        kit::WaitForClose()});
    Raw raw(server);
    EXPECT_EQ(raw.Read("\r\n.\r\n"), "+OK 1 octets\r\nx\r\n.\r\n");
    EXPECT_EQ(raw.Read("\r\n"), "+OK next\r\n");
    EXPECT_EQ(raw.Read("\r\n.\r\n"), "<-29>");  // a refusal is one line, also where a message was expected
    EXPECT_EQ(raw.Read("\r\n"), "+OK last\r\n");
}

// The first bytes, "-" or "-E", do not yet tell a refusal from another line, so the decision has
// to wait for more. The refusal is still read through its line break, which leaves "+OK after"
// intact for the second read.
TEST(Pop3ReadResponse, ARefusalArrivingByteByByteIsReadToTheEndOfItsLine) {
    kit::Server server({kit::SendEachByte("-ERR busy, try later\r\n"), kit::Send("+OK after\r\n"), kit::WaitForClose()});
    Raw raw(server);
    EXPECT_EQ(raw.Read("\r\n"), "<-29>");
    EXPECT_EQ(raw.Read("\r\n"), "+OK after\r\n");
}

// The limit applies to status lines and not to messages: the message of about 3 MB comes through,
// while a single line longer than kMaxReplyBytes does not.
TEST(Pop3ReadResponse, LongResponsesAndTheLineLimit) {
    std::string big = "+OK\r\n";
    for (int i = 0; big.size() < 3000000; ++i) big += "line " + std::to_string(i) + " of a long message\r\n";
    big += ".\r\n";
    // 4 bytes of "+OK ", 4994 of filler and 2 of line break make a line of 5000 bytes, well below
    // the limit.
    const std::string line5000 = "+OK " + std::string(4994, 'x') + "\r\n";
    const std::string huge = "+OK " + std::string(kMaxReplyBytes + 10, 'y') + "\r\n";
    // A refusal over the limit reports the limit, -2, and not the refusal, -29.
    const std::string hugeRefusal = "-ERR " + std::string(kMaxReplyBytes, 'n') + "\r\n";
    kit::Server server({kit::Send(big), kit::Send(line5000), kit::Send(huge), kit::Send("+OK next\r\n"),
                        kit::Send(hugeRefusal), kit::Send("+OK last\r\n"), kit::WaitForClose()});
    Raw raw(server);
    EXPECT_EQ(raw.Read("\r\n.\r\n"), big);
    EXPECT_EQ(raw.Read("\r\n"), line5000);
    // A status line over 1 MiB is refused, but read to its end: the next read gets the next line.
    EXPECT_EQ(raw.Read("\r\n"), "<-2>");
    EXPECT_EQ(raw.Read("\r\n"), "+OK next\r\n");
    // Read with the message terminator, but the refusal still ends at its own line break.
    // Searching on for the lone period would swallow "+OK last".
    EXPECT_EQ(raw.Read("\r\n.\r\n"), "<-2>");
    EXPECT_EQ(raw.Read("\r\n"), "+OK last\r\n");
}

// Three ways for a read to fail without any refusal by the server: the connection ends inside a
// line (-4), nothing arrives in time (-3), and there is no memory for the reply (-2). Read also
// checks each time that no partial text is handed out.
TEST(Pop3ReadResponse, Failures) {
    {
        kit::Server server({kit::Send("+OK half"), kit::Close()});
        Raw raw(server);
        EXPECT_EQ(raw.Read("\r\n"), "<-4>");
    }
    {
        // The server sends nothing. With the jumping clock the reader's time-out passes at once,
        // so the test does not wait for the real one.
        kit::Server server({kit::Pause(2s)});
        Raw raw(server);
        // Puts InetSystem back at the end of this block, so that the replaced function does not
        // reach the cases that follow.
        test::SystemOverride restore;
        InetSystem.tickCount = JumpingTick;
        EXPECT_EQ(raw.Read("\r\n"), "<-3>");
    }
    {
        kit::Server server({kit::Send("+OK\r\n"), kit::WaitForClose()});
        Raw raw(server);
        test::SystemOverride restore;
        InetSystem.allocate = [](size_t) -> void * { return nullptr; };
        EXPECT_EQ(raw.Read("\r\n"), "<-2>");
    }
}

TEST(Pop3SendString, SendsTheTextWhole) {
    // 200,008 bytes in all. One send on a socket may accept just a part of so much, in which case
    // the rest has to be sent after it.
    const std::string text = "RETR 1\r\n" + std::string(200000, 'z');
    kit::Server server({kit::Expect(text), kit::WaitForClose()});
    Raw raw(server);
    EXPECT_EQ(Pop3SendString(raw.s, text.c_str()), InetSuccess);
    // An empty text is a success, not a bad argument.
    EXPECT_EQ(Pop3SendString(raw.s, ""), InetSuccess);
    // Closed by hand, because the script ends by waiting for the client's close and Finish is
    // called while raw still exists.
    sock::closesocket(raw.s);
    // Keeps the destructor from closing the same socket again.
    raw.s = ws::kInvalidSocket;
    EXPECT_TRUE(server.Finish());
}

// Runs a whole session: open, body(handle), close; the server script sees everything.
template <class Body>
void InSession(const std::vector<kit::Step> &steps, Body body) {
    // The caller's steps are followed by the QUIT dialogue, since the close below sends it. The
    // server sits on port 110, so each test that comes here first checks for the test network.
    std::vector<kit::Step> all = steps;
    for (const kit::Step &step : Quit()) all.push_back(step);
    kit::Server server(LoggedIn(all), OnPop3Port());
    int handle = -1;
    // ASSERT leaves this helper only, and the calling test carries on. The body is skipped then,
    // so it does not run with a handle of -1.
    ASSERT_EQ(InetPop3Open("127.0.0.1", "u", "p", &handle), InetSuccess);
    body(handle);
    EXPECT_EQ(InetPop3Close(handle), InetSuccess);
    EXPECT_TRUE(server.Finish());
}

// The rows need no server: an attempt to connect would give a different code. The last two carry a
// CR or LF in the user or password, which would otherwise break the command line in two.
TEST(Pop3Open, ArgumentsAreCheckedBeforeAnyConnection) {
    int handle = 77;
    const struct {
        const char *server, *user, *password;
        int *handle;
    } rows[] = {
        {nullptr, "u", "p", &handle}, {"", "u", "p", &handle},       {"127.0.0.1", nullptr, "p", &handle},
        {"127.0.0.1", "u", nullptr, &handle}, {"127.0.0.1", "u", "p", nullptr}, {"127.0.0.1", "u\r", "p", &handle},
        {"127.0.0.1", "u", "p\nDELE 1", &handle},
    };
    for (const auto &row : rows)
        EXPECT_EQ(InetPop3Open(row.server, row.user, row.password, row.handle), InetErrInvalidParameter)
            << (row.server ? row.server : "null") << " " << (row.user ? row.user : "null");
    // No row may write the handle, not even one whose other arguments are wrong in a later
    // position.
    EXPECT_EQ(handle, 77);
}

// A greeting counts as a refusal only when it starts with -ERR, so "hello" leads on to the login.
// InetPop3Open gives the same code for a refused greeting, USER or PASS; InetPop3OpenEx tells a
// refused login apart.
TEST(Pop3Open, GreetingsAndLoginReplies) {
    POP3_NEEDS_TEST_NETWORK();
    const struct {
        const char *what;
        std::vector<kit::Step> script;
        int result;
    } cases[] = {
        {"+OK greeting", LoggedIn(Quit()), InetSuccess},
        {"greeting without +OK", {kit::Send("hello\r\n"), kit::ExpectLine("USER u"), kit::Send("+OK\r\n"),
                                  kit::ExpectLine("PASS p"), kit::Send("+OK\r\n"), kit::ExpectLine("QUIT"),
                                  kit::Send("+OK\r\n"), kit::WaitForClose()}, InetSuccess},
        {"-ERR greeting", {kit::Send("-ERR busy\r\n"), kit::WaitForClose()}, InetErrPop3Server},
        {"wrong password", {kit::Send("+OK\r\n"), kit::ExpectLine("USER u"), kit::Send("+OK\r\n"),
                            kit::ExpectLine("PASS p"), kit::Send("-ERR [AUTH] no\r\n"), kit::WaitForClose()},
         InetErrPop3Server},
        {"unknown user", {kit::Send("+OK\r\n"), kit::ExpectLine("USER u"), kit::Send("-ERR who\r\n"),
                          kit::WaitForClose()}, InetErrPop3Server},
        {"closed after the greeting", {kit::Send("+OK\r\n"), kit::Close()}, InetErrSocket},
    };
    for (const auto &c : cases) {
        // Each case binds port 110 anew, so the server of the case before must be gone by then; it
        // is destroyed at the end of each round.
        kit::Server server(c.script, OnPop3Port());
        int handle = -1;
        EXPECT_EQ(InetPop3Open("127.0.0.1", "u", "p", &handle), c.result) << c.what;
        if (c.result == InetSuccess) {
            EXPECT_EQ(InetPop3Close(handle), InetSuccess) << c.what;
        } else {
            EXPECT_EQ(handle, -1) << c.what;
        }
        // Every failed open closed its socket: the server sees the end of the connection.
        EXPECT_TRUE(server.Finish()) << c.what;
    }
    int handle = -1;
    // The top-level domain .invalid is reserved, so the name does not resolve. The failed lookup
    // has the same code as the refused connection in the next call.
    EXPECT_EQ(InetPop3Open("no-such-host.invalid", "u", "p", &handle), InetErrSocket);
    EXPECT_EQ(InetPop3Open("127.0.0.1", "u", "p", &handle), InetErrSocket);  // nobody listens now
    EXPECT_EQ(handle, -1);
}

// Expect gives the exact bytes, so the space after the command word has to be there although the
// argument is empty.
TEST(Pop3Open, EmptyUserAndPasswordAreSentAsEmptyArguments) {
    POP3_NEEDS_TEST_NETWORK();
    kit::Server server({kit::Send("+OK\r\n"), kit::Expect("USER \r\n"), kit::Send("+OK\r\n"), kit::Expect("PASS \r\n"),
                        kit::Send("+OK\r\n"), kit::Expect("QUIT\r\n"), kit::Send("+OK\r\n"), kit::WaitForClose()},
                       OnPop3Port());
    int handle = -1;
    ASSERT_EQ(InetPop3Open("127.0.0.1", "", "", &handle), InetSuccess);
    EXPECT_EQ(InetPop3Close(handle), InetSuccess);
    EXPECT_TRUE(server.Finish());
}

// Marks slots as taken without a connection, for the table tests; frees them again on destruction.
struct TakenSlots {
    // Meant for slots without a live session: the destructor writes them as free whatever they
    // hold by then, and would overwrite the socket of an open one.
    explicit TakenSlots(std::vector<int> slots) : slots_(std::move(slots)) {
        for (int i : slots_) Pop3ConnectionTable[i] = {1, {{ws::kInvalidSocket}}};
    }
    // Also runs when an ASSERT leaves the test early, so marked slots do not remain taken for the
    // tests that follow.
    ~TakenSlots() {
        for (int i : slots_) Pop3ConnectionTable[i] = {0, {{ws::kInvalidSocket}}};
    }
    std::vector<int> slots_;
};

TEST(Pop3Open, TheCursorHandsOutSlotsRoundRobin) {
    POP3_NEEDS_TEST_NETWORK();
    // The slot numbers expected below hold only for an empty table, so a session left open by an
    // earlier test is reported here first.
    for (const Pop3Connection &slot : Pop3ConnectionTable) ASSERT_EQ(slot.inUse, 0);
    // The search starts one past the cursor, so -1 makes slot 0 the first candidate.
    Pop3SlotCursor = -1;  // as at load
    for (int expected : {0, 1}) {  // slot 0 is free again for the second open, which still takes 1
        kit::Server server(LoggedIn(Quit()), OnPop3Port());
        int handle = -1;
        ASSERT_EQ(InetPop3Open("127.0.0.1", "u", "p", &handle), InetSuccess);
        EXPECT_EQ(handle, expected);
        EXPECT_EQ(InetPop3Close(handle), InetSuccess);
        EXPECT_TRUE(server.Finish());
    }

    std::vector<int> all(kPop3Slots);
    // Fills the list with the numbers of all the slots, so that the search has nowhere left to go.
    for (int i = 0; i < kPop3Slots; ++i) all[i] = i;
    {
        TakenSlots taken(all);
        Pop3SlotCursor = 41;
        int handle = -1;
        // No server is running here, yet the result is not InetErrSocket: the slot is looked for
        // before a connection is attempted. A search without success leaves the cursor where it
        // was.
        EXPECT_EQ(InetPop3Open("127.0.0.1", "u", "p", &handle), InetErrTooManyConnections);
        EXPECT_EQ(Pop3SlotCursor, 41);
        EXPECT_EQ(handle, -1);
    }
    // 99 taken: the one free slot is found, also when it is the cursor's own (examined last).
    for (int free : {7, 41}) {
        std::vector<int> others;
        for (int i = 0; i < kPop3Slots; ++i)
            if (i != free) others.push_back(i);
        // Declared before the server and the session, whose slot is not in the list, so freeing
        // the marked slots does not disturb the one in use.
        TakenSlots taken(others);
        Pop3SlotCursor = 41;
        kit::Server server(LoggedIn(Quit()), OnPop3Port());
        int handle = -1;
        ASSERT_EQ(InetPop3Open("127.0.0.1", "u", "p", &handle), InetSuccess);
        EXPECT_EQ(handle, free);
        EXPECT_EQ(Pop3SlotCursor, free);
        EXPECT_EQ(InetPop3Close(handle), InetSuccess);
        EXPECT_TRUE(server.Finish());
    }
    // A failed open keeps the cursor where the search left it; the slot stays free.
    Pop3SlotCursor = 9;
    int handle = -1;
    EXPECT_EQ(InetPop3Open("127.0.0.1", "u", "p", &handle), InetErrSocket);
    EXPECT_EQ(Pop3SlotCursor, 10);
    EXPECT_EQ(Pop3ConnectionTable[10].inUse, 0);
}

TEST(Pop3Exports, InvalidHandlesAndArguments) {
    int value = 5;
    char *a = nullptr, *b = nullptr;
    // Each refusal says which handle it was, in place of what an earlier call left.
    const auto refused = [](int result, int handle) {
        EXPECT_EQ(result, InetErrInvalidParameter) << handle;
        EXPECT_EQ(Detail(), "handle " + std::to_string(handle) +
                                ": no POP3 session is open on it (out of range, never opened, or closed)");
        SetErrorDetail("left from before");
    };
    // Below the range, just past its end, inside it, and the smallest int. The last would be a
    // wild table index if the range check came late.
    for (int handle : {-1, 100, 3, INT32_MIN}) {  // 3: in range, but its slot is free
        refused(InetPop3Close(handle), handle);
        refused(InetPop3GetNumMessages(handle, &value), handle);
        refused(InetPop3GetMessageSize(handle, 0, &value), handle);
        refused(InetPop3DeleteMessage(handle, 0), handle);
        refused(InetPop3GetMessage(handle, 0, -1, &a, &b), handle);
        refused(InetPop3GetMessageInfo(handle, 0, -1, &a, nullptr, nullptr, nullptr, &b), handle);
    }
    // Removes the planted text, so that later tests do not find it.
    ClearErrorDetail();
    // With an invalid handle the outputs stay as they were. This differs from an open session,
    // where InetPop3GetMessage clears its text outputs before it refuses an argument.
    EXPECT_EQ(value, 5);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(b, nullptr);
}

TEST(Pop3Exports, ArgumentRowsOnAnOpenSession) {
    POP3_NEEDS_TEST_NETWORK();
    // The script has no steps between login and QUIT. A refused call that still sent a command
    // would put a line where the server expects QUIT.
    InSession({}, [](int h) {
        int value = 5;
        // The address only serves as a recognisable non-null value; nothing reads through these
        // pointers.
        char *a = reinterpret_cast<char *>(&value), *b = a, *c = a, *d = a, *e = a;
        EXPECT_EQ(InetPop3GetNumMessages(h, nullptr), InetErrInvalidParameter);
        EXPECT_EQ(InetPop3GetMessageSize(h, -1, &value), InetErrInvalidParameter);
        EXPECT_EQ(InetPop3GetMessageSize(h, 0, nullptr), InetErrInvalidParameter);
        EXPECT_EQ(InetPop3DeleteMessage(h, -1), InetErrInvalidParameter);
        EXPECT_EQ(value, 5);
        // The outputs are cleared although the index is refused, so a caller may free them without
        // looking at the result first.
        EXPECT_EQ(InetPop3GetMessage(h, -1, -1, &a, &b), InetErrInvalidParameter);
        EXPECT_EQ(a, nullptr);
        EXPECT_EQ(b, nullptr);
        // -1 is the one negative line count with a meaning, the whole message; -2 is refused.
        EXPECT_EQ(InetPop3GetMessage(h, 0, -2, &a, &b), InetErrInvalidParameter);
        // With neither a header nor a body to return, the call would have nothing to do.
        EXPECT_EQ(InetPop3GetMessage(h, 0, -1, nullptr, nullptr), InetErrInvalidParameter);
        // An index below 0 leaves GetMessageInfo's outputs as they were; the other refusals clear them.
        a = b = c = d = e = reinterpret_cast<char *>(&value);
        EXPECT_EQ(InetPop3GetMessageInfo(h, -1, -1, &a, &b, &c, &d, &e), InetErrInvalidParameter);
        EXPECT_EQ(a, reinterpret_cast<char *>(&value));
        EXPECT_EQ(e, reinterpret_cast<char *>(&value));
        // As with InetPop3GetMessage, at least one output has to be asked for.
        EXPECT_EQ(InetPop3GetMessageInfo(h, 0, -1, nullptr, nullptr, nullptr, nullptr, nullptr), InetErrInvalidParameter);
        EXPECT_EQ(InetPop3GetMessageInfo(h, 0, -2, &a, &b, &c, &d, &e), InetErrInvalidParameter);
        EXPECT_EQ(a, nullptr);
        EXPECT_EQ(e, nullptr);
    });
}

// The script and the calls run in step: each reply belongs to the command in front of it, and the
// index in a call is one below the number in its command. STAT has to name a count, but a LIST
// reply without a size counts as success with size 0.
TEST(Pop3Commands, StatListAndDele) {
    POP3_NEEDS_TEST_NETWORK();
    InSession({kit::Expect("STAT\r\n"), kit::Send("+OK 3 1200\r\n"), kit::Expect("STAT\r\n"), kit::Send("+OK\r\n"),
               kit::Expect("STAT\r\n"), kit::Send("+OK3 1200\r\n"), kit::Expect("STAT\r\n"), kit::Send("-ERR x\r\n"),
               kit::Expect("LIST 2\r\n"), kit::Send("+OK 2 340\r\n"), kit::Expect("LIST 1\r\n"), kit::Send("+OK\r\n"),
               kit::Expect("LIST 1\r\n"), kit::Send("+OK 1\r\n"), kit::Expect("LIST 9\r\n"), kit::Send("-ERR no such message\r\n"),
               kit::Expect("LIST 2147483648\r\n"), kit::Send("+OK 2147483648 99999999999\r\n"),
               kit::Expect("DELE 1\r\n"), kit::Send("+OK marked\r\n"), kit::Expect("DELE 5\r\n"), kit::Send("-ERR gone\r\n")},
              [](int h) {
                  int count = -1;
                  // Planted so that the next check proves that a successful call clears the old
                  // detail.
                  SetErrorDetail("left from before");
                  EXPECT_EQ(InetPop3GetNumMessages(h, &count), InetSuccess);
                  EXPECT_EQ(Detail(), "") << "each call starts its detail afresh";
                  EXPECT_EQ(count, 3);
                  // Three bad replies in turn: no number at all, a number without the space before
                  // it, and a refusal. The first two are errors as well, because a count of 0
                  // would wrongly say that the mailbox is empty.
                  for (const char *said : {"STAT: the reply names no message count: +OK",
                                           "STAT: the reply names no message count: +OK3 1200", "STAT"}) {
                      EXPECT_EQ(InetPop3GetNumMessages(h, &count), InetErrPop3Server);
                      // Searching backwards from position 0 can match only at the start, so this
                      // tests for a prefix. The third text names just the command.
                      EXPECT_EQ(Detail().rfind(said, 0), 0u) << Detail();
                  }
                  EXPECT_EQ(count, 3);  // written only on success
                  int size = -1;
                  EXPECT_EQ(InetPop3GetMessageSize(h, 1, &size), InetSuccess);
                  EXPECT_EQ(size, 340);
                  // Set to -1 again before each call, so that the 0 must come from the call and
                  // cannot be left from the one before.
                  size = -1;
                  EXPECT_EQ(InetPop3GetMessageSize(h, 0, &size), InetSuccess);  // "+OK": no size in it
                  EXPECT_EQ(size, 0);
                  size = -1;
                  EXPECT_EQ(InetPop3GetMessageSize(h, 0, &size), InetSuccess);  // the reply ends before the size
                  EXPECT_EQ(size, 0);
                  size = -1;
                  // Here the 0 comes with an error code; only the result tells it from the 0 of a
                  // reply without a size.
                  EXPECT_EQ(InetPop3GetMessageSize(h, 8, &size), InetErrPop3Server);
                  EXPECT_EQ(size, 0);
                  // The message number is the index plus 1, here 2147483648, which does not fit a
                  // 32-bit int. The script checks that the command carries it as a positive
                  // number.
                  EXPECT_EQ(InetPop3GetMessageSize(h, INT32_MAX, &size), InetSuccess);
                  // The reply says 99999999999, and the size is held at 2147483647 and does not
                  // wrap to some smaller value.
                  EXPECT_EQ(size, INT32_MAX);  // a number past the int range stops at its limit
                  // The server's "+OK marked" is enough for success; the text after the status is
                  // not needed.
                  EXPECT_EQ(InetPop3DeleteMessage(h, 0), InetSuccess);
                  EXPECT_EQ(InetPop3DeleteMessage(h, 4), InetErrPop3Server);
              });
}

// Three endings. A time-out or a refused QUIT leaves the slot in use, so that the caller can try
// again. A lost connection cannot improve, so that close frees the slot although it returns an
// error.
TEST(Pop3Close, EndsTheSessionOnlyWhenQuitIsAnsweredOrTheConnectionIsGone) {
    POP3_NEEDS_TEST_NETWORK();
    {
        // A silent server: the time-out keeps the session; a later answer lets close succeed.
        kit::Server server(LoggedIn({kit::ExpectLine("STAT"), kit::ExpectLine("QUIT"), kit::Pause(300ms),
                                     kit::Send("+OK bye\r\n")}),
                           OnPop3Port());
        int handle = -1;
        ASSERT_EQ(InetPop3Open("127.0.0.1", "u", "p", &handle), InetSuccess);
        {
            // The jumping clock holds for this block only. The real clock must be back for the
            // last close, which has to wait out the server's pause of 300 ms.
            test::SystemOverride restore;
            InetSystem.tickCount = JumpingTick;
            int count = -1;
            EXPECT_EQ(InetPop3GetNumMessages(handle, &count), InetErrTimeout);
            EXPECT_EQ(InetPop3Close(handle), InetErrTimeout);
        }
        // Still taken: a caller that gave up on the handle after the time-out would keep this slot
        // occupied.
        EXPECT_EQ(Pop3ConnectionTable[handle].inUse, 1);
        // The server left STAT unanswered, so "+OK bye" is the only reply that can arrive, and
        // this close takes it as the answer it waits for.
        EXPECT_EQ(InetPop3Close(handle), InetSuccess);  // reads the answer to the first QUIT
        EXPECT_EQ(Pop3ConnectionTable[handle].inUse, 0);
        EXPECT_EQ(InetPop3Close(handle), InetErrInvalidParameter);
        EXPECT_TRUE(server.Finish());
    }
    {
        // A refused QUIT keeps the session too.
        kit::Server server(LoggedIn({kit::ExpectLine("QUIT"), kit::Send("-ERR cannot\r\n"), kit::ExpectLine("QUIT"),
                                     kit::Send("+OK\r\n")}),
                           OnPop3Port());
        int handle = -1;
        ASSERT_EQ(InetPop3Open("127.0.0.1", "u", "p", &handle), InetSuccess);
        // The server can still be reached after its -ERR, so the handle stays valid and the script
        // expects a second QUIT.
        EXPECT_EQ(InetPop3Close(handle), InetErrPop3Server);
        EXPECT_EQ(InetPop3Close(handle), InetSuccess);
        EXPECT_TRUE(server.Finish());
    }
    {
        // The server has gone away: QUIT can never be answered, so the session ends with -4.
        std::vector<kit::Step> script = LoggedIn({});
        // Takes the place of the silent wait that LoggedIn puts last: the server closes right
        // after the login.
        script.back() = kit::Close();
        kit::Server server(script, OnPop3Port());
        int handle = -1;
        ASSERT_EQ(InetPop3Open("127.0.0.1", "u", "p", &handle), InetSuccess);
        // Waits until the server has played its part and closed. Without this the client's QUIT
        // might be sent while the connection is still open.
        ASSERT_TRUE(server.Finish());
        EXPECT_EQ(InetPop3Close(handle), InetErrSocket);
        EXPECT_EQ(Pop3ConnectionTable[handle].inUse, 0);
        EXPECT_EQ(InetPop3Close(handle), InetErrInvalidParameter);
    }
}

// A session is registered under the address of its table slot and withdrawn under the same
// address, so that the two entries can be matched. The description names the host but neither the
// user nor the password.
TEST(Pop3Session, RegistersTheSessionAndReleasesItAtClose) {
    POP3_NEEDS_TEST_NETWORK();
    test::Recorder &recorder = test::Recorder::Get();
    recorder.Bind();
    // Cleared before recording starts, so that entries from earlier tests do not count towards the
    // two expected here.
    recorder.Clear();
    recorder.Enable(true);
    kit::Server server(LoggedIn(Quit()), OnPop3Port());
    int handle = -1;
    ASSERT_EQ(InetPop3Open("127.0.0.1", "u", "p", &handle), InetSuccess);
    EXPECT_EQ(InetPop3Close(handle), InetSuccess);
    recorder.Enable(false);
    auto entries = recorder.Entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].released, 0);
    EXPECT_EQ(entries[0].resource, static_cast<void *>(&Pop3ConnectionTable[handle]));
    EXPECT_STREQ(entries[0].category, "Internet library");
    EXPECT_STREQ(entries[0].description, "POP3 connection to '127.0.0.1'");
    EXPECT_EQ(entries[1].released, 1);
    EXPECT_EQ(entries[1].resource, static_cast<void *>(&Pop3ConnectionTable[handle]));
    EXPECT_TRUE(server.Finish());
    recorder.Clear();
    BindResourceHooks();
}

// Pop3SplitMessage on a copy of response; "header|body", or "<code>".
std::string Split(const std::string &response, bool wantHeader = true, bool wantBody = true) {
    // The copy goes to Pop3SplitMessage for good, and nothing here frees it afterwards. It has to
    // be a malloc block, as a received response is.
    char *copy = static_cast<char *>(std::malloc(response.size() + 1));
    std::memcpy(copy, response.c_str(), response.size() + 1);
    // Presets no result could have, so that the checks after a failure show which outputs were
    // really written.
    TrackedText header{reinterpret_cast<char *>(1), 9}, body{reinterpret_cast<char *>(1), 9};
    int result = Pop3SplitMessage(copy, response.size(), wantHeader ? &header : nullptr, wantBody ? &body : nullptr);
    if (result != InetSuccess) {
        // On failure the texts asked for are null, and no half of a message is returned when the
        // other half cannot be found.
        EXPECT_EQ(header.block, wantHeader ? nullptr : reinterpret_cast<char *>(1));
        EXPECT_EQ(body.block, wantBody ? nullptr : reinterpret_cast<char *>(1));
        return "<" + std::to_string(result) + ">";
    }
    std::string out;
    if (wantHeader) {
        // The length beside the block must agree with the text, or a caller relying on it would
        // read too much or too little.
        EXPECT_EQ(std::strlen(header.block), header.length);
        out += header.block;
        std::free(header.block);
    }
    out += "|";
    if (wantBody) {
        EXPECT_EQ(std::strlen(body.block), body.length);
        out += body.block;
        std::free(body.block);
    }
    return out;
}

TEST(Pop3SplitMessage, HeaderBodyAndDoubledPeriods) {
    // The status line goes first. The header then ends before the empty line, without its last
    // line break, and the body ends before the line with the single period. A line that starts
    // with a period loses exactly one: "..." becomes "..", while "x..y" stays as it is. A text
    // without the empty line, or without the closing period after it, gives -30 and no partial
    // result.
    const struct {
        const char *response, *expected;
    } cases[] = {
        {"+OK 40 octets\r\nFrom: a\r\nSubject: b\r\n\r\nHello\r\n..x\r\n.\r\n", "From: a\r\nSubject: b|Hello\r\n.x\r\n"},
        {"+OK\r\nA: 1\r\n\r\n..\r\n.\r\n", "A: 1|.\r\n"},                        // a line that is ".."
        {"+OK\r\nA: 1\r\n\r\n...\r\nx..y\r\n.\r\n", "A: 1|..\r\nx..y\r\n"},      // only the first period goes
        {"+OK\r\n..A: 1\r\nB: .2\r\n\r\nx\r\n.\r\n", ".A: 1\r\nB: .2|x\r\n"},     // a header line with a period
        {"+OK\r\n.A\r\n\r\n.\r\n", "A|"},
        {"+OK\r\nA: 1\r\n\r\n.\r\n", "A: 1|"},                                  // TOP with 0 lines
        {"+OK\r\nA: 1\r\n\r\n\r\nb\r\n\r\n.\r\n", "A: 1|\r\nb\r\n\r\n"},         // empty lines in the body
        {"+OK\r\nA: 1\r\n\r\n.\r\n  \t", "A: 1|"},                             // white space after the period
        {"+OK\r\nA: 1\r\nB: 2\r\n.\r\n", "<-30>"},                              // no empty line
        {"+OK\r\n.\r\n", "<-30>"},                                              // an empty message
        {"+OK\r\n\r\nbody\r\n.\r\n", "|body\r\n"},                             // no header fields
        {"+OK\r\n\r\n\r\n.\r\n", "|\r\n"},                                     // nor a body but an empty line
        {"+OK\r\nA: 1\r\n\r\nb.\r\nc\r\n", "<-30>"},                             // text after the last period
        {"+OK\r\nA: 1.5\r\n\r\nbody\r\n", "<-30>"},                              // no period after the empty line
        {"+OK no line break", "<-30>"},
    };
    for (const auto &c : cases) EXPECT_EQ(Split(c.response), c.expected) << c.response;
    // Either output may be left out, and the other has to come back the same as when both are
    // asked for.
    EXPECT_EQ(Split(kMessage, true, false), "From: a\r\nSubject: b|");
    EXPECT_EQ(Split(kMessage, false, true), "|Hello\r\n.x\r\n");
    EXPECT_EQ(Split(kMessage, false, false), "|");
}

// Pop3FindHeaderField: the value, "<absent>", or "<code>".
std::string Field(const std::string &header, const char *name) {
    // Pop3FindHeaderField reports success for an absent field and does not touch the output, so
    // the preset is what marks absence. InetPop3ParseMessageHeader sets its output to null in that
    // case.
    char *value = reinterpret_cast<char *>(1);
    int result = Pop3FindHeaderField(header.c_str(), name, &value);
    if (result != InetSuccess) return "<" + std::to_string(result) + ">";
    if (value == reinterpret_cast<char *>(1)) return "<absent>";
    std::string text = value;
    std::free(value);
    return text;
}

TEST(Pop3FindHeaderField, Cases) {
    const std::string long3000(3000, 'v');
    // Names match without regard to case, but the colon must follow directly, so "To-Do" is not
    // "To" and "Subject :" is no match. Leading white space goes and trailing white space stays.
    // Joining folded lines removes only the line break: "a", a break, a tab and "b" give "a", tab,
    // "b". The first of two equal fields wins, and a lone CR does not end a line.
    const struct {
        std::string header;
        const char *name;
        std::string expected;
    } cases[] = {
        {"From: a\r\nSubject: b", "subject", "b"},
        {"SUBJECT:b", "subject", "b"},
        {"Subject : b", "Subject", "<absent>"},
        {"To-Do: x", "To", "<absent>"},
        {"To-Do: x\r\nTo: y", "To", "y"},
        {"Subject: a\r\n b", "Subject", "a b"},
        {"Subject: a\r\n\tb\r\n  c\r\nTo: d", "Subject", "a\tb  c"},
        {"Subject:\r\n b", "Subject", "b"},
        {"Subject:\r\nTo: c", "Subject", ""},
        {"Subject:", "Subject", ""},
        {"Subject:   ", "Subject", ""},
        {"Subject:\t x  ", "Subject", "x  "},
        {"To: first\r\nTo: second", "To", "first"},
        {"From: a", "Cc", "<absent>"},
        {"X: 1\r\n Cc: folded, not a field", "Cc", "<absent>"},
        {"Subject: " + long3000, "Subject", long3000.substr(0, 2047)},
        {"Subject: a\r\n", "Subject", "a"},
        {"Subject: a\rb", "Subject", "a\rb"},
    };
    for (const auto &c : cases) EXPECT_EQ(Field(c.header, c.name), c.expected) << c.header << " / " << c.name;
}

// Header fields in double-byte text, with the code page 932 (the "dbcs" test run sets it up).
class Pop3Dbcs : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping in SetUp also skips the test body, which would fail under a single-byte code
        // page.
        if (!std::getenv("INETCALL_EXPECT_ACP")) GTEST_SKIP() << "runs with a double-byte code page (the dbcs test)";
        // Confirms that the code page is really in force: 0x83 has to start a two-byte character,
        // or the cases below would test nothing.
        ASSERT_TRUE(platform::IsLeadByte(0x83));
    }
};

TEST_F(Pop3Dbcs, FieldNamesAndValuesKeepTheirCharactersWhole) {
    // A value is cut at 2047 bytes. After 2046 bytes of padding only one byte is left, so a pair
    // does not fit and is dropped whole. With 2045 bytes the pair ends exactly at 2047 and stays.
    const std::string pad(2046, 'v');
    // The second byte of the first pair, 0x41, is also the letter A. Lowering it to 0x61 would
    // make a different character, so the comparison must go by whole characters and not by bytes.
    const struct {
        std::string header;
        const char *name;
        std::string expected;
    } cases[] = {
        {"\x83\x41: x", "\x83\x41", "x"},                     // a trail byte that is a capital letter
        {"\x83\x41: x", "\x83\x61", "<absent>"},              // is not folded to the small one
        {"Subject: " + pad + "\x83\x41", "Subject", pad},      // a pair that would cross the cut goes
        {"Subject: " + pad.substr(1) + "\x83\x41", "Subject", pad.substr(1) + "\x83\x41"},
        // CR and LF are never trail bytes: a lead byte before them is alone and the line ends there.
        {"Subject: ab\x81\r\nTo: x", "Subject", "ab\x81"},
        {"Subject: ab\x81\r\nTo: x", "To", "x"},
        {"Subject: a\x81\r\n b\x81\r\nTo: x", "Subject", "a\x81 b\x81"},
    };
    for (const auto &c : cases) EXPECT_EQ(Field(c.header, c.name), c.expected) << c.header.substr(0, 20);
}

// Here an empty header or name is refused, and the output is cleared on the way. A field that is
// just not there is a success with null, so the result alone does not tell whether a value came
// back.
TEST(Pop3ParseMessageHeader, ArgumentsAbsentFieldsAndRegistration) {
    char *value = reinterpret_cast<char *>(1);
    EXPECT_EQ(InetPop3ParseMessageHeader("", "To", &value), InetErrInvalidParameter);
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(InetPop3ParseMessageHeader("To: a", "", &value), InetErrInvalidParameter);
    EXPECT_EQ(InetPop3ParseMessageHeader(nullptr, "To", &value), InetErrInvalidParameter);
    EXPECT_EQ(InetPop3ParseMessageHeader("To: a", nullptr, &value), InetErrInvalidParameter);
    EXPECT_EQ(InetPop3ParseMessageHeader("To: a", "To", nullptr), InetErrInvalidParameter);

    test::Recorder &recorder = test::Recorder::Get();
    recorder.Bind();
    // Run with recording off and on: the value must be the same either way, and only the
    // registration may differ.
    for (bool tracking : {false, true}) {
        recorder.Clear();
        recorder.Enable(tracking);
        value = reinterpret_cast<char *>(1);
        // Makes no entry, since no block is handed out. The single entry expected below therefore
        // belongs to the second call.
        EXPECT_EQ(InetPop3ParseMessageHeader("From: a\r\nTo: b", "cc", &value), InetSuccess);
        EXPECT_EQ(value, nullptr);
        EXPECT_EQ(InetPop3ParseMessageHeader("From: a\r\nTo: bob", "to", &value), InetSuccess);
        recorder.Enable(false);
        auto entries = recorder.Entries();
        ASSERT_EQ(entries.size(), tracking ? 1u : 0u);
        if (tracking) {
            EXPECT_EQ(entries[0].resource, value);
            EXPECT_STREQ(entries[0].category, "Memory");
            // Three characters of "bob" and the closing null make 4 bytes.
            EXPECT_NE(std::strstr(entries[0].description, " of 4 bytes"), nullptr) << entries[0].description;
        }
        // Take gives the block back to the library, so both rounds end without an allocation left
        // over.
        EXPECT_EQ(Take(value), "bob");
    }
    recorder.Clear();
    BindResourceHooks();
}

// Every allocation fails here. The output must be null and must not keep the preset, which a
// caller would take for a block to free.
TEST(Pop3ParseMessageHeader, OutOfMemory) {
    test::SystemOverride restore;
    InetSystem.allocate = [](size_t) -> void * { return nullptr; };
    char *value = reinterpret_cast<char *>(1);
    EXPECT_EQ(InetPop3ParseMessageHeader("To: a", "To", &value), InetErrOutOfMemory);
    EXPECT_EQ(value, nullptr);
}

// A line count of -1 sends RETR and 0 or more sends TOP, both with the index plus 1: index 4 with
// 0 lines goes out as "TOP 5 0". The first reply arrives byte by byte, so the command has to cope
// with the slowest delivery too.
TEST(Pop3GetMessage, CommandsAndTexts) {
    POP3_NEEDS_TEST_NETWORK();
    InSession({kit::Expect("RETR 1\r\n"), kit::SendEachByte(kMessage),
               kit::Expect("TOP 5 0\r\n"), kit::Send("+OK\r\nFrom: a\r\nSubject: b\r\n\r\n.\r\n"),
               kit::Expect("RETR 2\r\n"), kit::Send(kMessage), kit::Expect("RETR 2\r\n"), kit::Send(kMessage),
               kit::Expect("RETR 3\r\n"), kit::Send("+OK\r\nno empty line\r\n.\r\n"),
               kit::Expect("RETR 4\r\n"), kit::Send("-ERR no such message\r\n")},
              [](int h) {
                  char *header = nullptr, *body = nullptr;
                  ASSERT_EQ(InetPop3GetMessage(h, 0, -1, &header, &body), InetSuccess);
                  EXPECT_EQ(Take(header), "From: a\r\nSubject: b");
                  EXPECT_EQ(Take(body), "Hello\r\n.x\r\n");
                  ASSERT_EQ(InetPop3GetMessage(h, 4, 0, &header, &body), InetSuccess);
                  EXPECT_EQ(Take(header), "From: a\r\nSubject: b");
                  // Zero lines asked for gives an empty body and not a null one: the body was
                  // requested and has no text.
                  EXPECT_EQ(Take(body), "");
                  body = reinterpret_cast<char *>(1);
                  ASSERT_EQ(InetPop3GetMessage(h, 1, -1, &header, nullptr), InetSuccess);
                  EXPECT_EQ(Take(header), "From: a\r\nSubject: b");
                  ASSERT_EQ(InetPop3GetMessage(h, 1, -1, nullptr, &body), InetSuccess);
                  EXPECT_EQ(Take(body), "Hello\r\n.x\r\n");
                  // Both outputs hold a stale pointer before the call. They have to be null
                  // afterwards, or a caller that frees them after an error would free something it
                  // does not own.
                  header = body = reinterpret_cast<char *>(1);
                  // The reply has no empty line, so it cannot be split. The connection is still in
                  // step, as its whole text was read, and the next command gets its own reply.
                  EXPECT_EQ(InetPop3GetMessage(h, 2, -1, &header, &body), InetErrPop3Parse);
                  EXPECT_EQ(header, nullptr);
                  EXPECT_EQ(body, nullptr);
                  header = body = reinterpret_cast<char *>(1);
                  EXPECT_EQ(InetPop3GetMessage(h, 3, -1, &header, &body), InetErrPop3Server);
                  EXPECT_EQ(header, nullptr);
                  EXPECT_EQ(body, nullptr);
              });
}

TEST(Pop3GetMessage, ALargeMessageArrivesWhole) {
    POP3_NEEDS_TEST_NETWORK();
    // The text expected and the text on the wire are built side by side; they differ by the status
    // line, the header, the doubled periods and the end mark.
    std::string wire = "+OK\r\nSubject: big\r\n\r\n", body;
    for (int i = 0; body.size() < 5000000; ++i) {
        std::string line = (i % 50 == 0 ? "." : "") + std::string("line ") + std::to_string(i) + " of the big one";
        body += line + "\r\n";
        wire += (line[0] == '.' ? "." : "") + line + "\r\n";
    }
    wire += ".\r\n";
    InSession({kit::Expect("RETR 1\r\n"), kit::Send(wire)}, [&](int h) {
        char *header = nullptr, *text = nullptr;
        ASSERT_EQ(InetPop3GetMessage(h, 0, -1, &header, &text), InetSuccess);
        EXPECT_EQ(Take(header), "Subject: big");
        std::string got = Take(text);
        EXPECT_EQ(got.size(), body.size());
        // A plain truth value keeps a failure from printing both texts of 5 MB.
        EXPECT_TRUE(got == body);
    });
}

TEST(Pop3GetMessageInfo, FieldsBodyAndAbsentFields) {
    POP3_NEEDS_TEST_NETWORK();
    // The lower-case "from" must still be found, the To field is folded over two lines, and there
    // is no Cc.
    const std::string message = "+OK\r\nfrom: ann\r\nTo: bob,\r\n carl\r\nSubject: hi\r\n\r\nbody\r\n.\r\n";
    InSession({kit::Expect("RETR 1\r\n"), kit::Send(message), kit::Expect("TOP 2 3\r\n"), kit::Send(message),
               kit::Expect("RETR 3\r\n"), kit::Send("-ERR no such message\r\n")},
              [](int h) {
                  // Of these only cc is preset: the field is absent, and the check for null below
                  // has to show that the call wrote it.
                  char *from, *to, *cc = reinterpret_cast<char *>(1), *subject, *body;
                  ASSERT_EQ(InetPop3GetMessageInfo(h, 0, -1, &from, &to, &cc, &subject, &body), InetSuccess);
                  EXPECT_EQ(Take(from), "ann");
                  EXPECT_EQ(Take(to), "bob, carl");
                  EXPECT_EQ(cc, nullptr);
                  EXPECT_EQ(Take(subject), "hi");
                  EXPECT_EQ(Take(body), "body\r\n");
                  subject = nullptr;
                  // Three body lines are asked for, hence "TOP 2 3", although no body output is
                  // given. The fields not wanted are simply passed as null.
                  ASSERT_EQ(InetPop3GetMessageInfo(h, 1, 3, nullptr, nullptr, nullptr, &subject, nullptr), InetSuccess);
                  EXPECT_EQ(Take(subject), "hi");
                  from = body = reinterpret_cast<char *>(1);
                  // The server's refusal clears the outputs that were passed, the field and the
                  // body alike.
                  EXPECT_EQ(InetPop3GetMessageInfo(h, 2, -1, &from, nullptr, nullptr, nullptr, &body), InetErrPop3Server);
                  EXPECT_EQ(from, nullptr);
                  EXPECT_EQ(body, nullptr);
              });
}

// Only blocks that the caller has to free are registered, in the order of the parameters. The
// header that InetPop3GetMessageInfo needs for finding its fields is not handed out, so it must
// not show up here.
TEST(Pop3Messages, RegisterExactlyTheBlocksHandedOut) {
    POP3_NEEDS_TEST_NETWORK();
    test::Recorder &recorder = test::Recorder::Get();
    recorder.Bind();
    for (bool tracking : {false, true}) {
        InSession({kit::Expect("RETR 1\r\n"), kit::Send(kMessage), kit::Expect("RETR 1\r\n"), kit::Send(kMessage)},
                  [&](int h) {
                      // Cleared after the open, whose own registration would otherwise be counted.
                      // Recording stops before InSession closes the session.
                      recorder.Clear();
                      recorder.Enable(tracking);
                      char *header, *body;
                      ASSERT_EQ(InetPop3GetMessage(h, 0, -1, &header, &body), InetSuccess);
                      char *from, *to, *cc, *subject, *infoBody;
                      ASSERT_EQ(InetPop3GetMessageInfo(h, 0, -1, &from, &to, &cc, &subject, &infoBody), InetSuccess);
                      recorder.Enable(false);
                      auto entries = recorder.Entries();
                      // Sizes include the closing null. The header is 7 + 2 + 10 = 19 characters,
                      // so 20 bytes; the body "Hello", ".x" with their line breaks is 11, so 12
                      // bytes; the one-letter values take 2 bytes.
                      std::vector<std::pair<void *, std::string>> expected;
                      if (tracking)
                          expected = {{header, " of 20 bytes"}, {body, " of 12 bytes"}, {from, " of 2 bytes"},
                                      {subject, " of 2 bytes"}, {infoBody, " of 12 bytes"}};
                      ASSERT_EQ(entries.size(), expected.size());
                      for (size_t i = 0; i < entries.size(); ++i) {
                          EXPECT_EQ(entries[i].released, 0) << i;
                          EXPECT_EQ(entries[i].resource, expected[i].first) << i;
                          EXPECT_STREQ(entries[i].category, "Memory") << i;
                          EXPECT_NE(std::strstr(entries[i].description, expected[i].second.c_str()), nullptr)
                              << entries[i].description;
                      }
                      // The message has neither field, so there is no block to register, and the
                      // list above has no entry for them.
                      EXPECT_EQ(to, nullptr);
                      EXPECT_EQ(cc, nullptr);
                      for (char *block : {header, body, from, subject, infoBody}) InetFreeMemory(block);
                  });
    }
    recorder.Clear();
    BindResourceHooks();
}

// Walks the point of failure through one call: the first round fails its first allocation, the
// next its second, until a round comes in which the call needs fewer allocations than failAt and
// succeeds. Each failed round must return no block, register nothing and leave the session usable.
TEST(Pop3Messages, RunningOutOfMemoryAnywhereLeavesNothingBehind) {
    POP3_NEEDS_TEST_NETWORK();
    test::Recorder &recorder = test::Recorder::Get();
    recorder.Bind();
    const std::string message = "+OK\r\nFrom: a\r\nTo: b\r\nCc: c\r\nSubject: d\r\n\r\nbody\r\n.\r\n";
    // Each allocation in turn fails (response, header, four values), then none does.
    for (bool info : {false, true}) {
        // The loop has no end of its own; the break after a success is what stops it.
        for (int failAt = 1;; ++failAt) {
            // The next command gets its own reply: a failed call still takes its whole response.
            kit::Server server(LoggedIn({kit::Expect("RETR 1\r\n"), kit::Send(message), kit::ExpectLine("STAT"),
                                         kit::Send("+OK 7 700\r\n"), kit::ExpectLine("QUIT"), kit::Send("+OK\r\n")}),
                               OnPop3Port());
            int handle = -1;
            // A new session per round, so that the command under test starts from the same state
            // whatever the round before did.
            ASSERT_EQ(InetPop3Open("127.0.0.1", "u", "p", &handle), InetSuccess);
            recorder.Clear();
            recorder.Enable(true);
            int result;
            char *out[5] = {};
            {
                // Limits the failing allocator to the one call under test. The STAT and QUIT that
                // follow need memory for their replies.
                test::SystemOverride restore;
                InetSystem.allocate = FailingAllocate;
                g_allocations = 0;
                g_failAt = failAt;
                result = info ? InetPop3GetMessageInfo(handle, 0, -1, &out[0], &out[1], &out[2], &out[3], &out[4])
                              : InetPop3GetMessage(handle, 0, -1, &out[0], &out[1]);
            }
            recorder.Enable(false);
            size_t registered = recorder.Entries().size();
            int count = 0;
            // The count of 7 can only come from the reply to STAT. Had the failed call left part
            // of the message unread, this command would have met that instead.
            EXPECT_EQ(InetPop3GetNumMessages(handle, &count), InetSuccess) << failAt;
            EXPECT_EQ(count, 7) << failAt;
            EXPECT_EQ(InetPop3Close(handle), InetSuccess);
            EXPECT_TRUE(server.Finish());
            if (result == InetSuccess) {
                EXPECT_EQ(registered, info ? 5u : 2u);
                // InetPop3GetMessage makes two allocations, the response and the header, and still
                // returns two texts: the body has none of its own, so it is handed out in the
                // response's block. InetPop3GetMessageInfo adds one for each of the four values,
                // which makes six.
                EXPECT_GT(failAt, info ? 6 : 2);  // every allocation was made to fail once
                // InetPop3GetMessage fills only the first two entries; Take leaves the null ones
                // alone.
                for (char *&block : out) Take(block);
                break;
            }
            EXPECT_EQ(result, InetErrOutOfMemory) << failAt;
            EXPECT_EQ(registered, 0u) << failAt;
            // No output may keep a block that was made before the failing allocation, since the
            // error tells the caller that nothing was returned.
            for (char *block : out) EXPECT_EQ(block, nullptr) << failAt;
        }
    }
    recorder.Clear();
    BindResourceHooks();
}

TEST(Pop3Open, RunningOutOfMemoryAnywhereLeavesNoSession) {
    POP3_NEEDS_TEST_NETWORK();
    test::Recorder &recorder = test::Recorder::Get();
    recorder.Bind();
    using kit::ExpectLine, kit::Send;
    // The allocations of the seam in turn: the greeting, the reply to USER, the reply to PASS (the
    // command lines are secret texts, of operator new: AllocationFailures covers them). Each
    // failing one ends the open with the socket closed (the server sees the end of the
    // connection); the script is how far the dialogue got.
    const std::vector<kit::Step> greeted = {Send("+OK\r\n")};
    // The replies are numbered as the allocations are: the second one that fails is the reply to
    // USER, so the dialogue gets as far as that reply and PASS is not sent.
    const std::vector<kit::Step> user = {Send("+OK\r\n"), ExpectLine("USER u"), Send("+OK\r\n")};
    const std::vector<kit::Step> pass = {Send("+OK\r\n"), ExpectLine("USER u"), Send("+OK\r\n"), ExpectLine("PASS p"),
                                         Send("+OK\r\n")};
    const std::vector<kit::Step> scripts[] = {greeted, user, pass};
    // The index picks the script that belongs to the failing allocation; for failAt 1 the client
    // has sent nothing when it gives up.
    for (int failAt = 1; failAt <= 3; ++failAt) {
        std::vector<kit::Step> script = scripts[failAt - 1];
        script.push_back(kit::WaitForClose());
        kit::Server server(script, OnPop3Port());
        recorder.Clear();
        recorder.Enable(true);
        int handle = -1, result;
        {
            test::SystemOverride restore;
            InetSystem.allocate = FailingAllocate;
            g_allocations = 0;
            g_failAt = failAt;
            // The override ends right after the open, before the checks and the recorder's own
            // work.
            result = InetPop3Open("127.0.0.1", "u", "p", &handle);
        }
        recorder.Enable(false);
        EXPECT_EQ(result, InetErrOutOfMemory) << failAt;
        EXPECT_EQ(handle, -1) << failAt;
        // Empty means that no session was registered at all, not that one was registered and
        // withdrawn again.
        EXPECT_EQ(recorder.Entries().size(), 0u) << failAt;
        // The slot found for the session must be free again, whichever reply failed; otherwise
        // each failed open would use up a slot.
        for (const Pop3Connection &slot : Pop3ConnectionTable) EXPECT_EQ(slot.inUse, 0) << failAt;
        EXPECT_TRUE(server.Finish()) << failAt;
    }
    recorder.Clear();
    BindResourceHooks();
}

TEST(Pop3Commands, AStatusLineOver1MiBIsReadToItsEnd) {
    POP3_NEEDS_TEST_NETWORK();
    // "+OK 1 " has 6 bytes and the line break 2, which is the 8 taken off: the whole line is 100
    // bytes over the limit.
    const std::string tooLong = "+OK 1 " + std::string(kMaxReplyBytes + 100 - 8, '7') + "\r\n";
    ASSERT_EQ(tooLong.size(), kMaxReplyBytes + 100);
    // The long line is cut at 1000 and 600000 bytes, so the limit is passed in the middle of a
    // delivery and the rest still has to be read off.
    InSession({kit::ExpectLine("LIST 1"), kit::SendSplit(tooLong, {1000, 600000}), kit::ExpectLine("DELE 1"),
               kit::Send("-ERR no such message\r\n"), kit::ExpectLine("STAT"), kit::Send("+OK 2 180\r\n")},
              [](int handle) {
                  int size = -1, count = -1;
                  // A line over the limit is reported with the same code as a lack of memory. The
                  // session stays open, because the end of the line was found.
                  EXPECT_EQ(InetPop3GetMessageSize(handle, 0, &size), InetErrOutOfMemory);
                  EXPECT_EQ(size, 0);
                  // The refusal is the reply to DELE itself. If a rest of the long line were still
                  // waiting, it would be read here instead.
                  EXPECT_EQ(InetPop3DeleteMessage(handle, 0), InetErrPop3Server);
                  EXPECT_EQ(InetPop3GetNumMessages(handle, &count), InetSuccess);
                  EXPECT_EQ(count, 2);
              });
}

// A status line over 1 MiB whose end never comes (the server goes away in it) leaves the
// connection out of step for good: the session ends, its slot is free and its registration withdrawn.
TEST(Pop3Commands, AStatusLineOver1MiBThatNeverEndsEndsTheSession) {
    POP3_NEEDS_TEST_NETWORK();
    test::Recorder &recorder = test::Recorder::Get();
    recorder.Bind();
    recorder.Clear();
    recorder.Enable(true);
    // The line is over the limit and has no line break. The last step, the wait, is replaced by a
    // close, so its end cannot come any more.
    std::vector<kit::Step> script =
        LoggedIn({kit::ExpectLine("LIST 1"), kit::Send("+OK " + std::string(kMaxReplyBytes + 100, '7'))});
    script.back() = kit::Close();
    kit::Server server(script, OnPop3Port());
    int handle = -1, size = -1;
    ASSERT_EQ(InetPop3Open("127.0.0.1", "u", "p", &handle), InetSuccess);
    // The lost connection decides the result, not the limit: InetErrSocket where the ended line of
    // the previous test gives InetErrOutOfMemory.
    EXPECT_EQ(InetPop3GetMessageSize(handle, 0, &size), InetErrSocket);
    recorder.Enable(false);
    // Freed by the failed query itself, without any call to InetPop3Close; the later calls on the
    // handle are refused as for a closed session.
    EXPECT_EQ(Pop3ConnectionTable[handle].inUse, 0);
    EXPECT_EQ(InetPop3GetNumMessages(handle, &size), InetErrInvalidParameter);
    EXPECT_EQ(InetPop3Close(handle), InetErrInvalidParameter);
    auto entries = recorder.Entries();
    // The first entry is from the open and the second is the withdrawal made by the failed query,
    // under the same slot address.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].released, 1);
    EXPECT_EQ(entries[1].resource, static_cast<void *>(&Pop3ConnectionTable[handle]));
    EXPECT_TRUE(server.Finish());
    recorder.Clear();
    BindResourceHooks();
}

TEST(Pop3Commands, AReplyThatCannotBeStoredLeavesTheSessionInStep) {
    POP3_NEEDS_TEST_NETWORK();
    // Each command's reply is taken off the connection although it cannot be stored.
    InSession({kit::ExpectLine("STAT"), kit::Send("+OK 3 300\r\n"), kit::ExpectLine("LIST 1"), kit::Send("+OK 1 120\r\n"),
               kit::ExpectLine("DELE 1"), kit::Send("+OK\r\n"), kit::ExpectLine("STAT"), kit::Send("+OK 2 180\r\n")},
              [](int handle) {
                  int count = -1, size = -1;
                  {
                      // With no memory at all, three commands in a row have to take their replies
                      // off the connection. The real allocator is back before the last STAT.
                      test::SystemOverride restore;
                      InetSystem.allocate = [](size_t) -> void * { return nullptr; };
                      EXPECT_EQ(InetPop3GetNumMessages(handle, &count), InetErrOutOfMemory);
                      EXPECT_EQ(InetPop3GetMessageSize(handle, 0, &size), InetErrOutOfMemory);
                      EXPECT_EQ(InetPop3DeleteMessage(handle, 0), InetErrOutOfMemory);
                  }
                  // The two outputs differ on failure: the count is left as it was, while the size
                  // is set to 0.
                  EXPECT_EQ(count, -1);
                  EXPECT_EQ(size, 0);
                  EXPECT_EQ(InetPop3GetNumMessages(handle, &count), InetSuccess);
                  // The answer to the second STAT. A reply left over from the first would have
                  // given 3, and one left from LIST would have given 1.
                  EXPECT_EQ(count, 2);
              });
}

}  // namespace
