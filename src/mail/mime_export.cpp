// The reading exports: InetMimeParse, InetMimeParseFile, InetMimeDecodeHeader,
// InetMimeReadAddresses and the decoded version of InetPop3ParseMessageHeader.
#include <array>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "core/blocks.h"
#include "core/detail.h"
#include "core/hooks.h"
#include "core/library.h"
#include "core/options.h"
#include "core/system.h"
#include "inetcall.h"
#include "mail/mime_reader.h"
#include "mail/pop3.h"
#include "platform/platform.h"

namespace {

// The library's limits from the caller's options, read by the versioned-block rule; false for a
// block too small to hold its first version, or a folder missing where saving was asked.
bool ReadOptions(const InetMimeOptions *caller, MimeReaderLimits *limits) {
    // With no options block the limits keep the values that MimeReaderLimits starts with.
    if (!caller) return true;
    // The first version of the block ends with maxKeptBytes. Its end is computed from that field
    // and not from sizeof, which would also count later fields and padding.
    static constexpr size_t kVersionEnds[] = {offsetof(InetMimeOptions, maxKeptBytes) + sizeof(long long)};
    InetMimeOptions read;
    if (!ReadVersioned(caller, kVersionEnds, &read)) return false;
    const InetMimeOptions *options = &read;
    // Negative numbers are refused before the cast below, which would turn a maxKeptBytes of -1
    // into the largest uint64_t. Zero passes and leaves the reader's own limit in place.
    if (options->maxDepth < 0 || options->maxParts < 0 || options->maxKeptBytes < 0) return false;
    if (options->flags & InetMimeSaveAttachments) {
        if (!options->folder || !*options->folder) return false;
        // Setting the folder is what turns saving on in the reader. Only the pointer is kept, so
        // the caller's string must stay valid until the reading ends.
        limits->folder = options->folder;
    }
    limits->overwrite = (options->flags & InetMimeOverwrite) != 0;
    limits->keepText = (options->flags & InetMimeNoText) == 0;
    if (options->maxDepth) limits->maxDepth = options->maxDepth;
    if (options->maxParts) limits->maxParts = options->maxParts;
    if (options->maxKeptBytes) limits->maxKept = static_cast<uint64_t>(options->maxKeptBytes);
    return true;
}

// The parts as one block: the array, the parameter pointers, then every string and byte.
class PartBlock {
public:
    // Holds a reference, so the reader that owns the parts must outlive this object.
    explicit PartBlock(const std::vector<MimePartRecord> &parts) : parts_(parts) {}

    // Works in two passes: the first adds up the space, the second fills it through Copy, which
    // checks no bounds. Both must therefore agree on which strings are stored and under which
    // conditions. A type of "text" counts 5 bytes in the first pass and moves at_ by 5 in the
    // second.
    int HandOut(InetMimePart **out, int *count) {
        if (parts_.size() > static_cast<size_t>(INT32_MAX)) return InetErrOutOfMemory;
        size_t pointers = 0, chars = 0;
        for (const MimePartRecord &p : parts_) {
            pointers += 2 * p.parameters.size();
            for (const MimeParameter &m : p.parameters) chars += m.name.size() + m.value.size() + 2;
            // These strings are stored even when empty, at one byte for the NUL, so the caller
            // gets "" for them and not null.
            for (const std::string *s : Strings(p)) chars += s->size() + 1;
            if (p.kept) chars += p.data.size() + 1;
            if (p.hasText) chars += p.text.size() + 1;
            if (!p.savedPath.empty()) chars += p.savedPath.size() + 1;
        }
        // The order keeps everything aligned: the structures come first, the pointers next, and
        // the characters, which need no alignment, last.
        const size_t total = parts_.size() * sizeof(InetMimePart) + pointers * sizeof(char *) + chars;
        auto *block = static_cast<InetMimePart *>(AllocateBlock(total ? total : 1));
        if (!block) return InetErrOutOfMemory;
        auto *pointer = reinterpret_cast<const char **>(block + parts_.size());
        at_ = reinterpret_cast<char *>(pointer + pointers);
        for (size_t i = 0; i < parts_.size(); ++i) {
            const MimePartRecord &p = parts_[i];
            InetMimePart &o = block[i];
            o.parent = p.parent;
            o.depth = p.depth;
            o.type = Copy(p.type);
            o.subtype = Copy(p.subtype);
            // Points into the table shared by all parts: entry 2k is the name of parameter k and
            // entry 2k+1 its value. With a parameterCount of 0 there is nothing to read here.
            o.parameters = pointer;
            o.parameterCount = static_cast<int>(p.parameters.size());
            for (const MimeParameter &m : p.parameters) {
                *pointer++ = Copy(m.name);
                *pointer++ = Copy(m.value);
            }
            o.charset = Copy(p.charset);
            o.encoding = Copy(p.encoding);
            o.disposition = Copy(p.disposition);
            o.fileName = Copy(p.fileName);
            o.contentId = Copy(p.contentId);
            o.header = Copy(p.header);
            o.size = static_cast<long long>(p.size);
            // Null means the body is not in memory, because it went to a file or passed the memory
            // limit; size still counts the decoded bytes. A kept but empty body gives a pointer to
            // a NUL instead.
            o.data = p.kept ? Copy(p.data) : nullptr;
            o.text = p.hasText ? Copy(p.text) : nullptr;
            // Differs from size when the charset conversion changes the length: the single
            // ISO-8859-1 byte E9 has size 1 but textSize 2.
            o.textSize = p.hasText ? static_cast<long long>(p.text.size()) : 0;
            o.savedPath = p.savedPath.empty() ? nullptr : Copy(p.savedPath);
            o.defects = p.defects;
        }
        *out = block;
        *count = static_cast<int>(parts_.size());
        if (ResourceIsEnabled()) RegisterTrackedBlock(block, total);
        return InetSuccess;
    }

private:
    // Used for measuring only. A string field added here must also be copied in HandOut, and the
    // other way round.
    static std::array<const std::string *, 8> Strings(const MimePartRecord &p) {
        return {&p.type, &p.subtype, &p.charset, &p.encoding, &p.disposition, &p.fileName, &p.contentId, &p.header};
    }
    // Copies by length, so NUL bytes inside a decoded body survive; the NUL added after it is not
    // part of the reported size.
    const char *Copy(const std::string &s) {
        char *start = at_;
        std::memcpy(at_, s.data(), s.size());
        at_[s.size()] = '\0';
        at_ += s.size() + 1;
        return start;
    }

    const std::vector<MimePartRecord> &parts_;
    char *at_ = nullptr;
};

// A failure from Feed skips the reader's Finish. On either failure the results stay null and 0, as
// the exports set them at their start.
int Finish(MimeReader &reader, int fed, InetMimePart **parts, int *count) {
    const int result = fed ? fed : reader.Finish();
    if (result) {
        SetErrorDetail("%s", reader.Failure().c_str());
        return result;
    }
    return PartBlock(reader.Parts()).HandOut(parts, count);
}

// Only the front is trimmed: DecodeHeaderText would keep leading blanks, while blanks at the end
// never reach its output.
std::string_view Trimmed(std::string_view t) {
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t' || t.front() == '\r' || t.front() == '\n')) t.remove_prefix(1);
    return t;
}

// A NUL-terminated copy for the caller, tracked.
int HandOutText(const std::string &text, char **out) {
    char *block = NewTrackedString(text.data(), text.size());
    if (!block) return InetErrOutOfMemory;
    *out = block;
    RegisterTrackedTexts({{block, text.size()}});
    return InetSuccess;
}

}  // namespace

extern "C" INET_API int InetMimeParse(const void *message, size_t size, const InetMimeOptions *options,
                                      InetMimePart **parts, int *count) {
    return RunExport([&]() -> int {
        if (parts) *parts = nullptr;
        if (count) *count = 0;
        MimeReaderLimits limits;
        // A null message is accepted with size 0. The reader opens its first part when
        // constructed, so an empty message still gives one part.
        if ((!message && size) || !parts || !count || !ReadOptions(options, &limits)) {
            SetErrorDetail("InetMimeParse: a null message or result, or options that do not hold");
            return InetErrInvalidParameter;
        }
        MimeReader reader(limits);
        const int fed = reader.Feed(std::string_view(static_cast<const char *>(message), size));
        return Finish(reader, fed, parts, count);
    });
}

extern "C" INET_API int InetMimeParseFile(const char *path, const InetMimeOptions *options, InetMimePart **parts,
                                          int *count) {
    return RunExport([&]() -> int {
        if (parts) *parts = nullptr;
        if (count) *count = 0;
        MimeReaderLimits limits;
        if (!path || !*path || !parts || !count || !ReadOptions(options, &limits)) {
            SetErrorDetail("InetMimeParseFile: a null path or result, or options that do not hold");
            return InetErrInvalidParameter;
        }
        // Tells a path refused for its kind from a system error, whose reason is asked for only in
        // the second case.
        bool notRegular = false;
        std::FILE *file = platform::OpenRegularFile(path, &notRegular);
        if (!file) {
            SetErrorDetail("%s cannot be read: %s", path, notRegular ? "not a regular file" : SystemReason());
            return InetErrFileOperation;
        }
        MimeReader reader(limits);
        // A piece may end anywhere, even between CR and LF, since Feed carries an unfinished line
        // over to the next piece.
        std::string buffer(256 * 1024, '\0');
        int fed = 0;
        for (;;) {
            const size_t n = std::fread(buffer.data(), 1, buffer.size(), file);
            if (n > 0) fed = reader.Feed(std::string_view(buffer.data(), n));
            // fread returns less than asked only at the end of the file or on an error. A file of
            // exactly 262144 bytes takes a second read, which returns 0 and ends the loop without
            // another Feed.
            if (fed || n < buffer.size()) break;
        }
        // Must be asked before fclose, after which the stream may not be used.
        const bool readError = std::ferror(file) != 0;
        std::fclose(file);
        if (readError) {
            SetErrorDetail("%s could not be read to its end", path);
            return InetErrFileOperation;
        }
        return Finish(reader, fed, parts, count);
    });
}

extern "C" INET_API int InetMimeDecodeHeader(const char *value, char **decoded) {
    return RunExport([&]() -> int {
        if (decoded) *decoded = nullptr;
        if (!value || !decoded) return InetErrInvalidParameter;
        // The value is decoded as given, so leading blanks stay.
        return HandOutText(DecodeHeaderText(value), decoded);
    });
}

extern "C" INET_API int InetMimeReadAddresses(const char *value, InetMailAddress **addresses, int *count) {
    return RunExport([&]() -> int {
        if (addresses) *addresses = nullptr;
        if (count) *count = 0;
        if (!value || !addresses || !count) return InetErrInvalidParameter;
        const std::vector<ReadAddress> list = ReadAddressList(value);
        // A value without entries, such as " , ", is a success with a null array and a count of 0.
        if (list.empty()) return InetSuccess;
        size_t total = list.size() * sizeof(InetMailAddress);
        for (const ReadAddress &a : list) total += a.name.size() + a.address.size() + 2;
        auto *block = static_cast<InetMailAddress *>(AllocateBlock(total));
        if (!block) return InetErrOutOfMemory;
        char *at = reinterpret_cast<char *>(block + list.size());
        auto copy = [&](const std::string &s) {
            char *start = at;
            std::memcpy(at, s.c_str(), s.size() + 1);
            at += s.size() + 1;
            return start;
        };
        for (size_t i = 0; i < list.size(); ++i) {
            block[i].name = copy(list[i].name);
            block[i].address = copy(list[i].address);
        }
        *addresses = block;
        *count = static_cast<int>(list.size());
        if (ResourceIsEnabled()) RegisterTrackedBlock(block, total);
        return InetSuccess;
    });
}

extern "C" INET_API int InetPop3ParseMessageHeaderEx(const char *header, const char *name, int flags, char **value) {
    return RunTellingExport("InetPop3ParseMessageHeaderEx", [&]() -> int {
        if (value) *value = nullptr;
        // Flag bits other than InetPop3Decoded are refused, not ignored.
        if (!header || !*header || !name || !*name || !value || (flags & ~InetPop3Decoded)) return InetErrInvalidParameter;
        char *found = nullptr;
        int result = Pop3FindHeaderField(header, name, &found);
        if (result != InetSuccess || !found) return result;
        // Without the flag the block from Pop3FindHeaderField goes to the caller as it is;
        // otherwise it has only shown that the field exists and is freed below.
        if (!(flags & InetPop3Decoded)) {
            *value = found;
            RegisterTrackedTexts({{found, std::strlen(found)}});
            return InetSuccess;
        }
        // The field again with its folds, so that a word folded in two is read whole.
        std::free(found);
        std::string raw;
        HeaderFieldValue(header, name, &raw);
        // The raw value starts right after the colon, so "Subject: Hi" gives " Hi" before the
        // trim.
        return HandOutText(DecodeHeaderText(Trimmed(raw)), value);
    });
}
