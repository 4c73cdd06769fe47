// InetFTPListEntries: a folder's entries with their facts, from MLSD when the server offers it,
// else from LIST in the Unix or DOS format, else the names of NLST, in one block for the caller.
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "core/blocks.h"
#include "core/detail.h"
#include "core/hooks.h"
#include "core/system.h"
#include "ftp/data.h"
#include "ftp/entry_parse.h"
#include "ftp/facts.h"
#include "ftp/listing.h"
#include "ftp/session.h"

namespace {

const FtpReplyMap kTypeReply{{{200, kFtpGoOn}, kLost}, InetErrFtpCommandFailed};
const FtpReplyMap kStartReply{{{125, kFtpGoOn}, {150, kFtpGoOn}, kLost, {450, InetErrFtpFile}, {550, InetErrFtpFile}},
                              InetErrFtpCommandFailed};
// After the data a 421 is no loss of the session: the listing failed on the server's side.
const FtpReplyMap kDoneReply{{{226, kFtpGoOn}, {250, kFtpGoOn}, {425, InetErrSocket}}, InetErrFtpServer};

// Gives the session's listing buffer up at the end of the call, whatever happens.
struct ListingGuard {
    int handle;
    ~ListingGuard() {
        if (FtpSession(handle).listing) FtpFreeListing(handle);
    }
};

// One listing command with its data connection: the data in the session's listing buffer, or an
// error with the data connection gone.
int ReadListing(int handle, const char *verb, const char *path) {
    FtpConnection &session = FtpSession(handle);
    int result = FtpOpenDataConnection(handle, session.control);
    if (result >= 0) {
        std::string line = path ? std::string(verb) + " " : verb;
        result = FtpSendCommand(handle, line.c_str(), path);
    }
    if (result >= 0) result = FtpReadMapped(handle, kStartReply);
    if (result >= 0 && FtpDataNeedsCompletion(handle)) result = FtpCompleteDataConnection(handle);
    if (result >= 0) result = FtpReadAllData(handle);
    if (result >= 0) {
        FtpCloseDataConnection(handle);
        result = FtpFinishData(handle, kDoneReply);
        if (result == kFtpGoOn) return 0;
    } else {
        result = FtpExplainDataFailure(handle, result);
        FtpDiscardDataConnection(handle);
    }
    if (session.listing) FtpFreeListing(handle);
    if (!*ErrorDetail()) {
        if (result == InetErrCancelled)
            SetErrorDetail("%s%s%s: %s", verb, path ? " " : "", path ? path : "", FtpCancelledBy());
        else
            SetErrorDetail("%s%s%s: the listing failed (%d)", verb, path ? " " : "", path ? path : "", result);
    }
    return result;
}

std::string_view ListingText(int handle) {
    const FtpConnection &session = FtpSession(handle);
    return session.listing ? std::string_view(session.listing, static_cast<size_t>(session.listingLength))
                           : std::string_view();
}

// The entries of the listing buffer as MLSD lines.
void MlsdEntries(int handle, std::vector<FtpEntryFacts> *entries) {
    FtpForEachListingLine(ListingText(handle), [&](std::string_view line) {
        FtpEntryFacts facts;
        if (FtpParseMlsdLine(line, &facts)) entries->push_back(facts);
    });
}

// The entries of the listing buffer as LIST lines; false when a line is in neither format.
bool ListEntries(int handle, std::vector<FtpEntryFacts> *entries) {
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    bool known = true;
    FtpForEachListingLine(ListingText(handle), [&](std::string_view line) {
        if (!known) return;
        FtpEntryFacts facts;
        FtpListLine kind = FtpParseListLine(line, now, &facts);
        if (kind == FtpListLine::Entry) entries->push_back(facts);
        known = kind != FtpListLine::Unknown;
    });
    return known;
}

// The names of the listing buffer as NLST lines, nothing else known of them. NLST of a folder
// may give each name joined to the folder ("sub/a.txt"): the name is what follows the last '/'.
void NameEntries(int handle, std::vector<FtpEntryFacts> *entries) {
    FtpForEachListingLine(ListingText(handle), [&](std::string_view line) {
        if (size_t slash = line.rfind('/'); slash != std::string_view::npos) line.remove_prefix(slash + 1);
        if (line.empty() || line == "." || line == "..") return;
        FtpEntryFacts facts;
        facts.name = line;
        entries->push_back(facts);
    });
}

// The array and, after it, the names, in one block; a name ends at its first NUL byte, if any.
int HandOut(const std::vector<FtpEntryFacts> &facts, InetFTPEntry **entriesOut, int *countOut) {
    if (facts.empty()) {
        *entriesOut = nullptr;
        *countOut = 0;
        return InetSuccess;
    }
    if (facts.size() > static_cast<size_t>(INT32_MAX)) return InetErrOutOfMemory;
    size_t total = facts.size() * sizeof(InetFTPEntry);
    for (const FtpEntryFacts &f : facts) total += f.name.size() + 1;
    auto *block = static_cast<InetFTPEntry *>(AllocateBlock(total));
    if (!block) return InetErrOutOfMemory;
    char *names = reinterpret_cast<char *>(block + facts.size());
    for (size_t i = 0; i < facts.size(); ++i) {
        const FtpEntryFacts &f = facts[i];
        std::memcpy(names, f.name.data(), f.name.size());
        names[f.name.size()] = '\0';
        block[i] = InetFTPEntry{names, f.kind, f.mode, f.size, f.modified};
        names += f.name.size() + 1;
    }
    *entriesOut = block;
    *countOut = static_cast<int>(facts.size());
    if (ResourceIsEnabled()) RegisterTrackedBlock(block, total);
    return InetSuccess;
}

const FtpReplyMap kPwdReply{{{257, kFtpGoOn}, kLost}, InetErrFtpCommandFailed};
const FtpReplyMap kCwdReply{{{250, kFtpGoOn}, {200, kFtpGoOn}, kLost, {450, InetErrFtpFile}, {550, InetErrFtpFile}},
                            InetErrFtpCommandFailed};

// The folder of a 257 reply: the text between its first '"' and the next one that is not doubled,
// each doubled '"' read as one (RFC 959). False when there is none, or when it holds a line break.
bool QuotedFolder(const std::string &reply, std::string *folder) {
    size_t at = reply.find('"');
    if (at == std::string::npos) return false;
    folder->clear();
    for (++at; at < reply.size(); ++at) {
        if (reply[at] == '"') {
            if (at + 1 < reply.size() && reply[at + 1] == '"') {
                *folder += '"';
                ++at;
                continue;
            }
            return !folder->empty() && folder->find_first_of("\r\n") == std::string::npos;
        }
        *folder += reply[at];
    }
    return false;
}

// Whether the named folder of an empty listing exists: some servers (vsftpd) answer the listing of
// a folder that does not exist with no data and 226, as for an empty one. Changing into it and back
// tells: 0, or the refusal of the change (InetErrFtpFile for 550) with its detail. A server that
// does not tell its current folder (PWD refused, or no quoted folder in its reply) gives no way
// back, so its empty listing stands unconfirmed (0). A return that fails after the folder was
// entered is InetErrFtpServer, with a detail that says where the session now is.
int ConfirmFolder(int handle, const char *path) {
    std::string reply, home;
    int result = FtpAsk(handle, "PWD", nullptr, kPwdReply, &reply);
    if (result == InetErrFtpCommandFailed || (result == kFtpGoOn && !QuotedFolder(reply, &home))) {
        ClearErrorDetail();
        return 0;
    }
    if (result != kFtpGoOn) return result;
    if ((result = FtpAsk(handle, "CWD ", path, kCwdReply, nullptr)) != kFtpGoOn) return result;
    result = FtpAsk(handle, "CWD ", home.c_str(), kCwdReply, nullptr);
    if (result == kFtpGoOn) return 0;
    if (result == InetErrFtpConnectionLost) return result;
    std::string why = ErrorDetail();
    SetErrorDetail("%s exists and is empty, but the return to %s failed (%s): the session's folder is now %s", path,
                   home.c_str(), why.c_str(), path);
    return InetErrFtpServer;
}

// A listing of one folder entry named as the path or its last part: what vsftpd answers for a
// folder it cannot open (its LIST of the path then matches the folder itself), so it is confirmed
// as an empty one is.
bool OnlyItself(const std::vector<FtpEntryFacts> &entries, std::string_view path) {
    if (entries.size() != 1 || entries[0].kind != InetFtpEntryFolder) return false;
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    size_t slash = path.rfind('/');
    std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return entries[0].name == path || entries[0].name == last;
}

int ListFolder(int handle, const char *path, InetFTPEntry **entriesOut, int *countOut) {
    ListingGuard guard{handle};
    if (int read = FtpReadFeatures(handle); read < 0) return read;
    // A server that lists MLST has MLSD too (RFC 3659); one that did not answer FEAT with a list
    // is not asked.
    const bool mlsd = FtpSession(handle).featuresListed &&
                      (FtpMayHaveFeature(handle, "MLSD") || FtpMayHaveFeature(handle, "MLST"));
    if (int result = FtpAsk(handle, "TYPE A", nullptr, kTypeReply, nullptr); result != kFtpGoOn) return result;
    std::vector<FtpEntryFacts> entries;
    if (mlsd) {
        if (int result = ReadListing(handle, "MLSD", path)) return result;
        MlsdEntries(handle, &entries);
    } else {
        if (int result = ReadListing(handle, "LIST", path)) return result;
        if (!ListEntries(handle, &entries)) {
            // Neither format: the names alone, from NLST.
            entries.clear();
            FtpFreeListing(handle);
            if (int result = ReadListing(handle, "NLST", path)) return result;
            NameEntries(handle, &entries);
        }
    }
    if (path && (entries.empty() || OnlyItself(entries, path))) {
        if (int confirmed = ConfirmFolder(handle, path)) return confirmed;
    }
    return HandOut(entries, entriesOut, countOut);
}

}  // namespace

extern "C" INET_API int InetFTPListEntries(int handle, const char *path, InetFTPEntry **entries, int *count) {
    return RunFtpExport("InetFTPListEntries", [&]() -> int {
        if (!FtpHandleInRange(handle) || (path && !FtpValidName(path)) || !entries || !count) {
            SetErrorDetail("InetFTPListEntries: a handle out of range, an empty path or a line break in it, or a null "
                           "result");
            return InetErrInvalidParameter;
        }
        SessionHold hold;
        if (int check = FtpEnterSession(hold, handle)) return check;
        return ListFolder(handle, path, entries, count);
    });
}
