// Waiting for a text, and scripted dialogues of expected texts and replies with a transcript.
#include <cstring>

#include "core/library.h"
#include "telnet/receive.h"
#include "telnet/session.h"

extern "C" INET_API int InetTelnetReadUntil(int handle, char *buffer, unsigned long long bufferSize,
                                            const char *pattern, int timeoutMs) {
    return RunExport([&]() -> int {
        // A buffer needs room for at least one byte and its NUL.
        const bool valid = pattern && *pattern && timeoutMs >= -1 && !(buffer && bufferSize < 2);
        SessionHold hold;
        int check = TelnetEnterSession(hold, handle, timeoutMs, valid);
        if (check == InetErrTimeout) return InetErrTelnetTimeoutNoData;  // nothing arrived meanwhile
        if (check) return check;
        if (!valid) return InetErrInvalidParameter;
        size_t size = buffer ? static_cast<size_t>(bufferSize) : 0;
        size_t n = 0;
        int result = TelnetReceive(TelnetSessions[handle].socket, buffer, size, buffer ? size - 1 : 0, pattern,
                                   timeoutMs, &n);
        if (result == InetErrTimeout) return n > 0 ? InetErrTelnetTimeoutNoMatch : InetErrTelnetTimeoutNoData;
        return result;
    });
}

namespace {

// The transcript of a script: one NUL-terminated text, cut at its end; a size of 0 is none.
class Transcript {
public:
    Transcript(char *text, size_t size) : text_(size > 0 ? text : nullptr), size_(size) {}
    // Room for the data of the next wait (the NUL not counted); 0 when there is none.
    size_t Room() const { return text_ ? size_ - 1 - used_ : 0; }
    char *End() const { return text_ + used_; }
    void Received(size_t n) { used_ += n; }
    // Appends as much of text as fits, keeping the NUL.
    void Append(const char *text) {
        size_t length = std::strlen(text);
        if (length > Room()) length = Room();
        std::memcpy(End(), text, length);
        used_ += length;
        text_[used_] = '\0';
    }

private:
    char *text_;
    size_t size_;
    size_t used_ = 0;
};

}  // namespace

extern "C" INET_API int InetTelnetRunScript(int handle, const char **script, const char *lineTerminator,
                                            int pairCount, char *transcript, unsigned long long transcriptSize,
                                            int timeoutMs) {
    return RunExport([&]() -> int {
        if (!TelnetSessions.InRange(handle) || !script || timeoutMs < -1 ||
            !lineTerminator)
            return InetErrInvalidParameter;
        // A session still busy when the time-out has run out gives the time-out of the first wait.
        SessionHold hold;
        if (int check = TelnetEnterSession(hold, handle, timeoutMs, true)) return check;
        ws::Socket s = TelnetSessions[handle].socket;
        Transcript record(transcript, transcript ? static_cast<size_t>(transcriptSize) : 0);
        for (int i = 0; i < pairCount; ++i) {
            const char *wait = script[2 * i];
            const char *reply = script[2 * i + 1];
            size_t room = record.Room();
            if (!wait || !*wait) return InetErrInvalidParameter;
            size_t n = 0;
            // A transcript that fills does not end the wait: the reply answers the wait text only.
            int result = TelnetReceive(s, room ? record.End() : nullptr, room ? room + 1 : 0, room, wait, timeoutMs, &n,
                                       WhenFull::StoreNoMore);
            if (room) record.Received(n);
            // The reply goes through the send loop of every write; the time-out applies afresh.
            if (result == InetSuccess && reply)
                result = TelnetSend(s, reply, lineTerminator, std::strlen(reply), timeoutMs, nullptr);
            if (result < 0) return result;  // a reply that failed is not recorded
            if (room == 0) continue;        // nothing of this pair is recorded
            if (reply) record.Append(reply);
            record.Append(lineTerminator);  // also after a pair that only waited
        }
        return InetSuccess;
    });
}
