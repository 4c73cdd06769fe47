// The scripted server: plays a script's steps over the socket layer.
#include "kit/server.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <utility>

namespace kit {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kSlice = 20ms;       // how often a wait looks whether the server is being stopped
constexpr auto kPieceGap = 3ms;     // between the pieces of SendEachByte and SendSplit
// How many of the last received bytes a failure message shows, counted before Quote lengthens them
// with escapes.
constexpr size_t kShownTail = 2000;

// Makes bytes printable for failure messages. The loop variable is unsigned so that high bytes
// compare as 0x80 and up and print as two hex digits: byte 0xff becomes \xff rather than a
// sign-extended number.
std::string Quote(const std::string &bytes) {
    std::string out = "\"";
    for (unsigned char c : bytes) {
        if (c == '\r') out += "\\r";
        else if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else if (c == '"' || c == '\\') out += {'\\', static_cast<char>(c)};
        else if (c < 0x20 || c >= 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Fills Step by position, so the order of Step's fields matters here. The latch is left at its
// null default, and the builders below set count, pause, offsets or latch afterwards where their
// kind needs them.
Step Make(Step::Kind kind, std::string bytes = {}) { return Step{kind, std::move(bytes), {}, 0, 0ms}; }

// The search resumes behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, or the loop would not end.
void ReplaceAll(std::string &text, const std::string &from, const std::string &to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// Tells the constructor whether a step needs the passive data listener. The open-ended "{pasv"
// matches both "{pasv}" and "{pasvport}".
bool Mentions(const Step &step) {
    return step.kind == Step::Kind::AcceptData || step.bytes.find("{pasv") != std::string::npos ||
           step.bytes.find("{dataport}") != std::string::npos;
}

// Splits text into decimal numbers and refuses empty pieces, signs and spaces, so "1,,2" and
// "1,2," both fail. The limit of five digits keeps stoul from overflowing; range checks are left
// to the caller. After a failure the vector may hold the numbers read up to that point.
bool ParseNumbers(const std::string &text, char separator, std::vector<unsigned long> *numbers) {
    numbers->clear();
    size_t at = 0;
    while (true) {
        size_t end = text.find(separator, at);
        std::string piece = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (piece.empty() || piece.size() > 5 ||
            !std::all_of(piece.begin(), piece.end(), [](unsigned char c) { return std::isdigit(c); }))
            return false;
        numbers->push_back(std::stoul(piece));
        if (end == std::string::npos) return true;
        at = end + 1;
    }
}

// The address of the last "PORT h1,h2,h3,h4,p1,p2" or "EPRT |1|address|port|" line in a transcript.
bool LastDataTarget(const std::string &transcript, std::string *address, uint16_t *port) {
    bool found = false;
    for (size_t start = 0; start < transcript.size();) {
        size_t end = transcript.find('\n', start);
        // A last line without its newline may still be incomplete, so it is not considered.
        if (end == std::string::npos) break;
        std::string line = transcript.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Both verbs take five characters with their space, so a shorter line cannot carry an
        // argument. This also keeps the substr calls below in range.
        if (line.size() < 6) continue;
        std::string verb = line.substr(0, 5);
        for (char &c : verb) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        std::string rest = line.substr(5);
        std::vector<unsigned long> n;
        if (verb == "PORT " && ParseNumbers(rest, ',', &n) && n.size() == 6 &&
            std::all_of(n.begin(), n.end(), [](unsigned long v) { return v < 256; })) {
            *address = std::to_string(n[0]) + "." + std::to_string(n[1]) + "." + std::to_string(n[2]) + "." +
                       std::to_string(n[3]);
            *port = static_cast<uint16_t>(n[4] * 256 + n[5]);
            found = true;
        } else if (verb == "EPRT " && rest.size() > 2) {
            char d = rest[0];
            size_t a = rest.find(d, 1), b = a == std::string::npos ? a : rest.find(d, a + 1),
                   c = b == std::string::npos ? b : rest.find(d, b + 1);
            if (c == std::string::npos || rest.substr(1, a - 1) != "1") continue;
            // ParseNumbers serves here as a check for digits; a port with a comma in it yields
            // more than one number and is refused.
            if (!ParseNumbers(rest.substr(b + 1, c - b - 1), ',', &n) || n.size() != 1 || n[0] > 65535) continue;
            *address = rest.substr(a + 1, b - a - 1);
            *port = static_cast<uint16_t>(n[0]);
            found = true;
        }
    }
    return found;
}

}  // namespace

Step Send(std::string bytes) { return Make(Step::Kind::Send, std::move(bytes)); }
Step SendEachByte(std::string bytes) { return Make(Step::Kind::SendEachByte, std::move(bytes)); }
Step SendSplit(std::string bytes, std::vector<size_t> offsets) {
    Step step = Make(Step::Kind::SendSplit, std::move(bytes));
    step.offsets = std::move(offsets);
    return step;
}
Step SendUrgent(char byte) { return Make(Step::Kind::SendUrgent, std::string(1, byte)); }
Step Pause(std::chrono::milliseconds duration) {
    Step step = Make(Step::Kind::Pause);
    step.pause = duration;
    return step;
}
Step Quiet(std::chrono::milliseconds duration) {
    Step step = Make(Step::Kind::Quiet);
    step.pause = duration;
    return step;
}
// The step keeps a pointer to the caller's latch, so the latch must outlive the server's thread.
Step Hold(Latch &latch) {
    Step step = Make(Step::Kind::Hold);
    step.latch = &latch;
    return step;
}
// Called from the test's thread while the server's thread sets the flag. It polls about every
// millisecond, and a latch that is already reached returns true at once, even with a limit of
// zero.
bool Latch::WaitReached(std::chrono::milliseconds limit) const {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!reached && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    return reached;
}
Step ExpectLine(std::string line) { return Make(Step::Kind::ExpectLine, std::move(line)); }
Step ExpectLineStart(std::string prefix) {
    Step step = Make(Step::Kind::ExpectLine, std::move(prefix));
    // For this kind count is a flag, not a length; Play and Describe both test it for nonzero.
    step.count = 1;  // compare only the start
    return step;
}
Step Expect(std::string bytes) { return Make(Step::Kind::Expect, std::move(bytes)); }
Step Read(size_t count) {
    Step step = Make(Step::Kind::Read);
    step.count = count;
    return step;
}
// Shares its kind with Read and is told apart by its non-empty bytes. An empty end would therefore
// act as Read(0) and consume nothing.
Step ReadThrough(std::string end) { return Make(Step::Kind::Read, std::move(end)); }
Step ReadToEnd() { return Make(Step::Kind::ReadToEnd); }
// The text "close" is not compared with anything; being non-empty, it makes Describe print
// WaitForClose instead of ReadToEnd.
Step WaitForClose() { return Make(Step::Kind::ReadToEnd, "close"); }
Step Close() { return Make(Step::Kind::Close); }
Step AcceptNext() { return Make(Step::Kind::AcceptNext); }
Step AcceptData() { return Make(Step::Kind::AcceptData); }
Step ConnectData() { return Make(Step::Kind::ConnectData); }
Step DataSend(std::string bytes) { return Make(Step::Kind::DataSend, std::move(bytes)); }
Step DataRead(size_t count) {
    Step step = Make(Step::Kind::DataRead);
    step.count = count;
    return step;
}
Step DataReadToEnd() { return Make(Step::Kind::DataReadToEnd); }
Step DataClose() { return Make(Step::Kind::DataClose); }
Step DataReset() { return Make(Step::Kind::DataReset); }

// Renders a step the way it is written in a script, for failure messages. Kinds that serve two
// builders are told apart by count or by whether bytes is empty, so these tests must match what
// the builders store.
std::string Step::Describe() const {
    switch (kind) {
        case Kind::Send: return "Send(" + Quote(bytes) + ")";
        case Kind::SendEachByte: return "SendEachByte(" + Quote(bytes) + ")";
        case Kind::SendSplit: {
            std::string list;
            for (size_t offset : offsets) list += (list.empty() ? "" : ", ") + std::to_string(offset);
            return "SendSplit(" + Quote(bytes) + ", {" + list + "})";
        }
        case Kind::SendUrgent: return "SendUrgent(" + Quote(bytes) + ")";
        case Kind::Pause: return "Pause(" + std::to_string(pause.count()) + " ms)";
        case Kind::Quiet: return "Quiet(" + std::to_string(pause.count()) + " ms)";
        case Kind::Hold: return "Hold()";
        case Kind::ExpectLine: return (count ? "ExpectLineStart(" : "ExpectLine(") + Quote(bytes) + ")";
        case Kind::Expect: return "Expect(" + Quote(bytes) + ")";
        case Kind::Read: return bytes.empty() ? "Read(" + std::to_string(count) + ")" : "ReadThrough(" + Quote(bytes) + ")";
        case Kind::ReadToEnd: return bytes.empty() ? "ReadToEnd()" : "WaitForClose()";
        case Kind::Close: return "Close()";
        case Kind::AcceptNext: return "AcceptNext()";
        case Kind::AcceptData: return "AcceptData()";
        case Kind::ConnectData: return "ConnectData()";
        case Kind::DataSend: return "DataSend(" + Quote(bytes) + ")";
        case Kind::DataRead: return "DataRead(" + std::to_string(count) + ")";
        case Kind::DataReadToEnd: return "DataReadToEnd()";
        case Kind::DataClose: return "DataClose()";
        case Kind::DataReset: return "DataReset()";
    }
    return "?";
}

// Opens the listeners before the thread starts, so Port and DataPort can be read as soon as
// construction returns and a client can connect before Run reaches its accept. A listener that
// cannot open does not throw: the reason goes into setup_, Run turns it into the script's failure,
// and Finish reports it.
Server::Server(std::vector<Step> script, Options options)
    : script_(std::move(script)), options_(std::move(options)) {
    listener_ = Socket::Listen(options_.address, options_.port);
    if (listener_.Valid()) port_ = listener_.LocalPort();
    else setup_ = "could not listen on " + options_.address + ":" + std::to_string(options_.port);
    if (options_.passiveData || std::any_of(script_.begin(), script_.end(), Mentions)) {
        dataListener_ = Socket::Listen(options_.dataAddress.empty() ? options_.address : options_.dataAddress, 0);
        if (dataListener_.Valid()) dataPort_ = dataListener_.LocalPort();
        else setup_ = "could not open the passive data listener";
    }
    // Must stay last: the thread reads the script, options, ports and setup_ without a lock,
    // relying on their being complete before it starts.
    thread_ = std::thread([this] { Run(); });
}

// Ends the thread even if the test did not call Finish, since destroying a joinable std::thread
// terminates the program. Fill, Rest, AcceptOn and Hold look at stop_ between short waits, so they
// give up early.
Server::~Server() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

// Safe to call while the script runs because Expand reads fields set in the constructor. The port
// is 0 unless a data listener was opened, through Options::passiveData or a step that needs one.
std::string Server::PasvReply() const { return Expand("227 Entering Passive Mode ({pasv})\r\n"); }

std::string Server::Received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

std::string Server::DataReceived() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return dataReceived_;
}

std::string Server::DataPeer() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return dataPeer_;
}

::testing::AssertionResult Server::Finish(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    bool ended = ended_.wait_for(lock, limit, [this] { return done_; });
    // The lock must be dropped before the join: Run takes the same mutex to store its result, so
    // holding it here would deadlock.
    lock.unlock();
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    lock.lock();
    // Stopping the script makes Run report that the server was stopped. This replaces that text
    // with where the script was stuck, using current_, which no longer changes after the join. A
    // value of 0 means no step had begun; 3 means script_[2] was playing.
    if (!ended) {
        size_t at = current_;
        failure_ = "the script did not end within " + std::to_string(limit.count()) + " ms; it was at " +
                   (at == 0 ? "accepting the control connection"
                            : "step " + std::to_string(at) + " of " + std::to_string(script_.size()) + ", " +
                                  script_[at - 1].Describe());
    }
    if (failure_.empty()) return ::testing::AssertionSuccess();
    std::string tail = received_.size() > kShownTail ? received_.substr(received_.size() - kShownTail) : received_;
    return ::testing::AssertionFailure() << "scripted server: " << failure_ << "\n  received: " << Quote(tail);
}

// Body of the server's thread. An empty string means success throughout, here and in the functions
// it calls, and the first non-empty reason ends the loop. The sockets are closed on success and
// failure alike, so the client sees the end of the conversation.
void Server::Run() {
    std::string failure = setup_;
    if (failure.empty()) {
        failure = AcceptOn(listener_, &control_, nullptr);
        if (!failure.empty()) failure = "accepting the control connection: " + failure;
        for (size_t i = 0; failure.empty() && i < script_.size(); ++i) {
            current_ = i + 1;
            std::string reason = Play(script_[i]);
            if (!reason.empty())
                failure = "step " + std::to_string(i + 1) + " of " + std::to_string(script_.size()) + ", " +
                          script_[i].Describe() + ": " + reason;
        }
    }
    // Both closes come before the lock below because CloseGently locks the same non-recursive
    // mutex. They also come before done_ is set, so the transcripts are complete when Finish wakes
    // up.
    CloseGently(data_, dataReceived_);
    CloseGently(control_, received_);
    dataListener_.Close();
    listener_.Close();
    std::lock_guard<std::mutex> lock(mutex_);
    failure_ = failure;
    done_ = true;
    ended_.notify_all();
}

// Plays one step and returns "" or the reason it failed. Received bytes go to two places: a
// pending buffer, from which steps consume, and a log, which keeps everything for Received and
// DataReceived. What one step leaves in the pending buffer is there for the next.
std::string Server::Play(const Step &step) {
    auto deadline = Clock::now() + options_.stepLimit;
    // Reads until `enough` holds; "" or why not.
    auto readUntil = [&](Socket &socket, std::string &pending, std::string &log, const char *what, auto enough) {
        // The condition is tested before the socket is touched, so bytes left over from an earlier
        // read can satisfy a step at once, even if the client has closed since.
        while (!enough()) {
            Wait result = Fill(socket, pending, log, false);
            if (result == Wait::Ready) continue;
            if (result == Wait::TimedOut && Clock::now() < deadline) continue;
            return Pending(what, result, pending);
        }
        return std::string();
    };
    switch (step.kind) {
        case Step::Kind::Send:
            return SendPieces(Expand(step.bytes), {});
        case Step::Kind::SendEachByte: {
            std::string text = Expand(step.bytes);
            std::vector<size_t> offsets;
            // Cuts before every byte but the first: four bytes give the offsets 1, 2 and 3, hence
            // four pieces. Empty text gives no offsets and sends nothing.
            for (size_t i = 1; i < text.size(); ++i) offsets.push_back(i);
            return SendPieces(text, offsets);
        }
        case Step::Kind::SendSplit:
            return SendPieces(Expand(step.bytes), step.offsets);
        case Step::Kind::SendUrgent:
            if (!control_.Valid()) return "no control connection";
            return control_.SendUrgent(step.bytes[0]) ? "" : "the send failed";
        case Step::Kind::Pause:
            Rest(step.pause);
            return stop_ ? "the server was stopped" : "";
        case Step::Kind::Quiet: {
            auto until = Clock::now() + step.pause;
            // Bytes that an earlier step received but did not consume also break the silence, and
            // then the step fails without waiting. A client that closes the connection fails it
            // too.
            while (pending_.empty() && Clock::now() < until) {
                Wait result = Fill(control_, pending_, received_, false);
                if (result != Wait::Ready && result != Wait::TimedOut) return Pending("silence", result, pending_);
            }
            return pending_.empty() ? "" : "expected silence, got " + Quote(pending_);
        }
        case Step::Kind::Hold: {
            // Set before waiting, so a test blocked in WaitReached can go on and call Release. A
            // latch released beforehand lets the step pass without a pause.
            step.latch->reached = true;
            auto until = Clock::now() + options_.stepLimit;
            while (!stop_ && !step.latch->released && Clock::now() < until) std::this_thread::sleep_for(kSlice);
            return step.latch->released ? "" : "not released within the step limit";
        }
        case Step::Kind::ExpectLine: {
            std::string why = readUntil(control_, pending_, received_, "a line",
                                        [&] { return pending_.find('\n') != std::string::npos; });
            if (!why.empty()) return why;
            size_t end = pending_.find('\n');
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            // Removes one CR, so "USER anna\r\n" and "USER anna\n" both compare as "USER anna".
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // For a prefix, a line shorter than the prefix compares unequal, so it fails as it
            // should. The expected text is compared as written; names such as "{pasv}" are not
            // expanded here.
            bool match = step.count ? line.compare(0, step.bytes.size(), step.bytes) == 0 : line == step.bytes;
            return match ? "" : "expected " + Quote(step.bytes) + ", got " + Quote(line);
        }
        case Step::Kind::Expect: {
            // Compares as soon as n bytes are there, and anything beyond them stays pending. If
            // the client sends fewer, the step fails with what did arrive instead of reporting a
            // mismatch.
            size_t n = step.bytes.size();
            std::string why = readUntil(control_, pending_, received_, "the expected bytes",
                                        [&] { return pending_.size() >= n; });
            if (!why.empty()) return why;
            std::string got = pending_.substr(0, n);
            pending_.erase(0, n);
            return got == step.bytes ? "" : "expected " + Quote(step.bytes) + ", got " + Quote(got);
        }
        case Step::Kind::Read:
        case Step::Kind::DataRead: {
            bool data = step.kind == Step::Kind::DataRead;
            std::string &pending = data ? dataPending_ : pending_;
            // ReadThrough: the count is where its end is found.
            size_t count = step.count;
            // With no end text this waits for count bytes. Otherwise it sets count to the position
            // just behind the end text: in "ab\r\n.\r\ncd" the end "\r\n.\r\n" is found at 2 and
            // is 5 long, so count becomes 7 and "cd" stays pending for the next step.
            auto done = [&] {
                if (step.bytes.empty()) return pending.size() >= count;
                size_t at = pending.find(step.bytes);
                count = at == std::string::npos ? 0 : at + step.bytes.size();
                return at != std::string::npos;
            };
            std::string why = readUntil(data ? data_ : control_, pending, data ? dataReceived_ : received_,
                                        "the bytes to read", done);
            if (!why.empty()) return why;
            pending.erase(0, count);
            return "";
        }
        case Step::Kind::ReadToEnd:
        case Step::Kind::DataReadToEnd: {
            bool data = step.kind == Step::Kind::DataReadToEnd;
            Socket &socket = data ? data_ : control_;
            std::string &pending = data ? dataPending_ : pending_;
            while (true) {
                // Passing true makes a receive error count as the end, so a client that resets the
                // connection satisfies this step as well as one that closes it in order.
                Wait result = Fill(socket, pending, data ? dataReceived_ : received_, true);
                if (result == Wait::Closed) break;
                if (result == Wait::Ready || (result == Wait::TimedOut && Clock::now() < deadline)) continue;
                return Pending("the client to close", result, pending);
            }
            // The bytes remain in the log; dropping them here keeps them from being taken for data
            // of a later connection.
            pending.clear();
            socket.Close();
            return "";
        }
        case Step::Kind::Close:
            CloseGently(control_, received_);
            pending_.clear();
            return "";
        case Step::Kind::AcceptNext:
            CloseGently(control_, received_);
            // Leftovers of the old connection must not satisfy an expectation on the new one. The
            // log is not cleared, so Received spans all control connections.
            pending_.clear();
            return AcceptOn(listener_, &control_, nullptr);
        case Step::Kind::AcceptData: {
            CloseGently(data_, dataReceived_);
            dataPending_.clear();
            std::string peer;
            // Accepts before taking the lock, so Received and the other getters are not blocked
            // while the server waits for a client. If the accept fails, peer is still empty and
            // dataPeer_ is cleared.
            std::string why = AcceptOn(dataListener_, &data_, &peer);
            std::lock_guard<std::mutex> lock(mutex_);
            dataPeer_ = peer;
            return why;
        }
        case Step::Kind::ConnectData: {
            CloseGently(data_, dataReceived_);
            dataPending_.clear();
            std::string address;
            uint16_t port = 0;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // Searches the whole control transcript, including lines that steps have already
                // consumed. It sees just what has been read from the socket, so a step that reads
                // the PORT or EPRT line has to come before this one.
                if (!LastDataTarget(received_, &address, &port)) return "no PORT or EPRT line was received";
                dataPeer_ = address;
            }
            // Connects outside the lock, since this may take up to the step limit and the test may
            // ask for the transcripts meanwhile.
            data_ = Socket::Connect(address, port, options_.stepLimit, options_.dataSource);
            return data_.Valid() ? "" : "could not connect to " + address + ":" + std::to_string(port) + " from " +
                                            options_.dataSource;
        }
        case Step::Kind::DataSend:
            if (!data_.Valid()) return "no data connection";
            return data_.SendAll(Expand(step.bytes)) ? "" : "the send failed";
        case Step::Kind::DataClose:
            CloseGently(data_, dataReceived_);
            dataPending_.clear();
            return "";
        case Step::Kind::DataReset:
            // Skips CloseGently on purpose: that would drain the unread bytes and end the stream
            // in order, whereas this step is meant to break it off.
            data_.Reset();
            dataPending_.clear();
            return "";
    }
    return "unknown step";
}

std::string Server::Expand(const std::string &text) const {
    if (text.find('{') == std::string::npos) return text;
    std::string pasv = options_.dataAddress.empty() ? options_.address : options_.dataAddress;
    std::replace(pasv.begin(), pasv.end(), '.', ',');
    const std::string port = std::to_string(dataPort_ / 256) + "," + std::to_string(dataPort_ % 256);
    pasv += "," + port;
    std::string out = text;
    ReplaceAll(out, "{pasv}", pasv);
    ReplaceAll(out, "{pasvport}", port);
    ReplaceAll(out, "{dataport}", std::to_string(dataPort_));
    return out;
}

// Sends text over the control connection, cut at the offsets, with a gap before each piece after
// the first. Offsets {2, 5} split "abcdefgh" into "ab", "cde" and "fgh". The loop runs once more
// than there are offsets, to send the remainder.
std::string Server::SendPieces(const std::string &text, const std::vector<size_t> &offsets) {
    if (!control_.Valid()) return "no control connection";
    size_t from = 0;
    for (size_t i = 0; i <= offsets.size(); ++i) {
        // Keeps the cut between the previous one and the end of the text. An offset that is out of
        // order, repeated or too large thus gives an empty piece, which is skipped, and no byte is
        // sent twice or lost.
        size_t to = i < offsets.size() ? std::min(std::max(offsets[i], from), text.size()) : text.size();
        if (i > 0) Rest(kPieceGap);
        if (to > from && !control_.SendAll(std::string_view(text).substr(from, to - from)))
            return "the send failed after " + std::to_string(from) + " bytes";
        from = to;
    }
    return "";
}

// Waits for one connection, up to the step limit, and stores it in into. The peer address is
// written on success alone, and callers that do not need it pass null.
std::string Server::AcceptOn(const Socket &listener, Socket *into, std::string *peer) {
    if (!listener.Valid()) return "no listener";
    auto deadline = Clock::now() + options_.stepLimit;
    while (!stop_) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // Waits no longer than one slice, so stop_ is noticed soon: with 4000 ms left it waits 20
        // ms, with 7 ms left it waits 7. A deadline already past is raised to 0, which still looks
        // once for a waiting client.
        int ready = listener.WaitReadable(std::clamp(left, 0ms, std::chrono::milliseconds(kSlice)));
        if (ready < 0) return "the listener failed";
        if (ready > 0) {
            *into = listener.Accept();
            if (!into->Valid()) return "accept failed";
            if (peer) *peer = into->PeerAddress();
            return "";
        }
        if (Clock::now() >= deadline)
            return "no connection within " + std::to_string(options_.stepLimit.count()) + " ms";
    }
    return "the server was stopped";
}

// Reads what arrives within one slice into `pending` and `log`.
Server::Wait Server::Fill(Socket &socket, std::string &pending, std::string &log, bool toEnd) {
    if (stop_) return Wait::Stopped;
    if (!socket.Valid()) return Wait::Failed;
    int ready = socket.WaitReadable(kSlice);
    // The stop may have come during the wait above; checking again avoids reading for a script
    // that is being ended.
    if (stop_) return Wait::Stopped;
    if (ready == 0) return Wait::TimedOut;
    if (ready < 0) return Wait::Failed;
    char buffer[4096];
    long n = socket.Receive(buffer, sizeof buffer);
    // An orderly close shows up as 0 bytes. An error counts as a close just for callers that are
    // waiting for the end; for others it is a failure.
    if (n == 0 || (n < 0 && toEnd)) return Wait::Closed;
    if (n < 0) return Wait::Failed;
    pending.append(buffer, static_cast<size_t>(n));
    // The lock covers the log, which the test's thread reads through the getters. The pending
    // buffer needs none, as it is used by the server's thread alone.
    std::lock_guard<std::mutex> lock(mutex_);
    log.append(buffer, static_cast<size_t>(n));
    return Wait::Ready;
}

// Words the failure of a wait, adding the bytes that arrived but were not enough, so a message can
// show a half-sent line.
std::string Server::Pending(const char *what, Wait result, const std::string &got) const {
    std::string why;
    switch (result) {
        case Wait::Closed: why = "the client closed the connection"; break;
        case Wait::TimedOut: why = "timed out after " + std::to_string(options_.stepLimit.count()) + " ms"; break;
        case Wait::Stopped: why = "the server was stopped"; break;
        default: why = "the connection failed"; break;
    }
    return why + " while waiting for " + what + (got.empty() ? "" : "; got only " + Quote(got));
}

// Sleeps in slices so that stopping the server cuts a long pause short: 50 ms are slept as about
// 20, 20 and 10.
void Server::Rest(std::chrono::milliseconds duration) {
    auto until = Clock::now() + duration;
    while (!stop_ && Clock::now() < until)
        std::this_thread::sleep_for(std::min<Clock::duration>(kSlice, until - Clock::now()));
}

// Sends the end of the stream and takes in what the client had already sent, so closing does not reset.
void Server::CloseGently(Socket &socket, std::string &log) {
    if (!socket.Valid()) return;
    socket.ShutdownSend();
    char buffer[4096];
    long n;
    // A zero wait takes just what has already arrived. The 64 rounds of 4096 bytes cap this at
    // 262144 bytes, so a client that keeps sending cannot hold up the close. What is read here
    // still goes to the log, though no step consumed it.
    for (int i = 0; i < 64 && socket.WaitReadable(0ms) == 1 && (n = socket.Receive(buffer, sizeof buffer)) > 0; ++i) {
        std::lock_guard<std::mutex> lock(mutex_);
        log.append(buffer, static_cast<size_t>(n));
    }
    socket.Close();
}

}  // namespace kit
