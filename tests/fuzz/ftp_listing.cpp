// The listing split: any bytes as the session's listing buffer, cut into lines and compared with
// the rule written out here (up to the last CR LF only CR LF ends a line, after it every LF does,
// bytes after the last line end make one more line, each line cut at its first NUL), with every
// string and the array registered exactly once in that order, and the buffer given up.
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/hooks.h"
#include "ftp/listing.h"
#include "ftp/session.h"
#include "inetcall.h"
#include "socket_module.h"

namespace {

std::vector<void *> g_registered;
void *Acquire(void *resource, const char *, const char *, ...) {
    g_registered.push_back(resource);
    return resource;
}
void *Release(void *resource) { return resource; }
int Enabled() { return 1; }

FUZZ_REFERENCE std::string UpToNul(std::string_view line) { return std::string(line.substr(0, line.find('\0'))); }

FUZZ_REFERENCE std::vector<std::string> ReferenceLines(std::string_view text) {
    size_t lastCrlf = text.rfind("\r\n");
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '\n') continue;
        bool crlf = at > 0 && text[at - 1] == '\r';
        if (lastCrlf != std::string_view::npos && at <= lastCrlf + 1 && !crlf) continue;
        lines.push_back(UpToNul(text.substr(start, at - start - (crlf ? 1 : 0))));
        start = at + 1;
    }
    if (start < text.size()) lines.push_back(UpToNul(text.substr(start)));
    return lines;
}

}  // namespace

extern "C" FUZZ_REFERENCE int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    ResourceAcquire = Acquire;
    ResourceRelease = Release;
    ResourceIsEnabled = Enabled;
    g_registered.clear();
    FtpConnection &session = FtpConnectionTable[0];
    session = FtpConnection{};
    session.inUse = 1;
    session.listing = static_cast<char *>(std::malloc(size + 1));
    std::memcpy(session.listing, data, size);
    session.listing[size] = '\0';
    session.listingLength = static_cast<int>(size);

    char **list = nullptr;
    int count = -1;
    int result = FtpSplitListing(0, &list, &count);
    fuzz::Check(result == InetSuccess, "the split succeeds");
    fuzz::Check(session.listing == nullptr && session.listingLength == 0, "the listing buffer is given up");
    std::vector<std::string> want = ReferenceLines(std::string_view(reinterpret_cast<const char *>(data), size));
    fuzz::Check(count == static_cast<int>(want.size()), "the line count is the rule's");
    fuzz::Check(g_registered.size() == want.size() + 1 && g_registered.back() == list,
                "every string, then the array, is registered once");
    for (int i = 0; i < count; ++i) {
        fuzz::Check(want[i] == list[i], "each line is the rule's");
        fuzz::Check(g_registered[i] == list[i], "the strings are registered in order");
        std::free(list[i]);
    }
    std::free(list);
    session = FtpConnection{};
    return 0;
}
