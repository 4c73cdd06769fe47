// The MIME reader: a message fed in pieces of any size, taken apart line by line into its parts in
// tree order (RFC 2045, 2046, 5322), each part's body decoded as it arrives into memory or a file.
// What it holds at once: one line (at most kMimeLineMax bytes, longer ones are read in pieces), the
// header of the part under way (at most kMimeHeaderMax), and the bodies and headers it was asked to
// keep (maxKept, past which each part's header keeps at most kMimeHeaderTight).
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "inetcall.h"
#include "mail/mime_decode.h"
#include "mail/mime_header.h"

constexpr size_t kMimeLineMax = 64 * 1024;
constexpr size_t kMimeHeaderMax = 256 * 1024;
constexpr size_t kMimeHeaderTight = 4 * 1024;  // a part's header once the memory limit is reached
constexpr int kMimeDepthDefault = 32;
constexpr int kMimePartsDefault = 10000;
constexpr uint64_t kMimeKeptDefault = 64ull << 20;

struct MimePartRecord {
    int parent = -1, depth = 0;
    std::string header;  // the header lines as they came, line breaks included
    std::string type = "text", subtype = "plain";
    std::vector<MimeParameter> parameters;
    std::string charset, encoding = "7bit", disposition, fileName, contentId;
    uint64_t size = 0;
    bool kept = true;  // data holds the decoded bytes
    std::string data;
    bool hasText = false;  // text holds the content as UTF-8
    std::string text;
    std::string savedPath;
    int defects = 0;
};

struct MimeReaderLimits {
    int maxDepth = kMimeDepthDefault;
    int maxParts = kMimePartsDefault;
    uint64_t maxKept = kMimeKeptDefault;
    const char *folder = nullptr;  // attachments are written here when set
    bool overwrite = false;
    bool keepText = true;  // text parts converted to UTF-8
};

// A file name from a message made safe to create in a folder on either system: the last part
// after any "/" or "\", control characters (C0 and C1), the marks that turn the direction of text
// (U+202E...) and <>:"|?* as "_", dots and blanks at either end dropped, a device name of Windows
// (CON, NUL, COM1, COM¹...) given a leading "_", at most 200 bytes (cut between characters, the
// extension kept, no dot or blank left before it); "attachment" when nothing is left.
std::string SafeFileName(std::string_view name);

// The value of the first field called name (compared without regard to case) in a header block,
// its folded lines with their line breaks; false when there is none.
bool HeaderFieldValue(const std::string &header, std::string_view name, std::string *value);

class MimeReader {
public:
    explicit MimeReader(const MimeReaderLimits &limits);
    ~MimeReader();
    MimeReader(const MimeReader &) = delete;
    MimeReader &operator=(const MimeReader &) = delete;

    // Reads the next piece of the message; 0, or InetErrFileOperation when the folder or an
    // attachment could not be written (the reading then stops).
    int Feed(std::string_view piece);
    // The end of the message: what is open is closed (and flagged where it was not complete).
    int Finish();
    std::vector<MimePartRecord> &Parts() { return parts_; }
    // What failed, naming the folder, after InetErrFileOperation.
    const std::string &Failure() const { return failure_; }

private:
    enum class State { Header, Body, Preamble, Epilogue, Skip };
    struct Frame {  // an open multipart
        int part;
        std::string delimiter;  // "--" and the boundary
        bool closed = false;    // its closing delimiter was seen: in its epilogue
    };

    void Carry(std::string_view text);
    void EndLine(std::string_view content, std::string_view eol);
    void Line(std::string_view content, std::string_view eol, bool partial);
    bool Delimiter(std::string_view content);
    void HeaderLine(std::string_view content, std::string_view eol, bool partial);
    void EndHeader();
    void BodyLine(std::string_view content, std::string_view eol, bool partial);
    void Emit(std::string_view decoded);
    void EndLeaf(bool atEnd);
    void StartPart(int parent, int depth);
    void OpenAttachment(MimePartRecord &part);
    void NameAttachment(MimePartRecord &part);
    void Fail(const char *format);  // an attachment could not be written: format takes the folder and the reason

    MimeReaderLimits limits_;
    std::vector<MimePartRecord> parts_;
    std::vector<Frame> frames_;
    int current_ = -1;
    State state_ = State::Header;
    bool midLine_ = false;  // the previous piece of this line was read already (a long line)
    bool headerDropped_ = false;
    bool readField_ = false;   // the field under way past the header's limit is one the reading needs
    std::string readFields_;   // those fields, past the limit
    std::string carry_;     // the start of a line whose end has not come
    std::string pendingEol_;
    std::string scratch_;
    std::string qpCarry_;  // the start of an escape cut by a long line's piece
    bool leafOpen_ = false;
    Base64Decoder base64_;
    enum class Coding { Identity, Base64, QuotedPrintable } coding_ = Coding::Identity;
    std::FILE *file_ = nullptr;
    std::string temp_;                        // the attachment under way, under its temporary name
    std::map<std::string, int> lastNumber_;   // per safe name (lower case): the last number taken
    std::string failure_;
    uint64_t kept_ = 0;
    int result_ = 0;
};
