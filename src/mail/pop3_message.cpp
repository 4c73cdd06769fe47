// POP3 messages: retrieval (RETR, TOP), the split into header block and body, header fields.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "core/blocks.h"
#include "core/detail.h"
#include "core/library.h"
#include "core/system.h"
#include "core/text.h"
#include "mail/pop3.h"

namespace {

constexpr size_t kMaxFieldValue = 2047;

// Copies n bytes of message lines from src to dst, dropping the period that the server doubled at
// the start of a line; src begins at the start of a line. dst may overlap src from below.
// Returns the number of bytes written.
size_t CopyUnstuffed(char *dst, const char *src, size_t n) {
    const char *end = src + n, *span = src, *p = src;
    char *out = dst;
    if (p < end && *p == '.') span = ++p;
    while (p < end) {
        const char *dot = static_cast<const char *>(std::memchr(p, '.', static_cast<size_t>(end - p)));
        if (!dot) break;
        // The bytes before dot are still the source's: the copy so far ends before the last dot taken.
        if (dot - src >= 2 && dot[-2] == '\r' && dot[-1] == '\n') {
            size_t k = static_cast<size_t>(dot - span);
            std::memmove(out, span, k);
            out += k;
            span = dot + 1;
        }
        p = dot + 1;
    }
    size_t k = static_cast<size_t>(end - span);
    std::memmove(out, span, k);
    return static_cast<size_t>(out + k - dst);
}

// Whether line begins with name and a colon, letters compared without regard to case (double-byte
// characters compared as they are).
bool StartsWithField(const char *line, const char *end, const char *name, size_t nameLength) {
    if (static_cast<size_t>(end - line) <= nameLength || line[nameLength] != ':') return false;
    for (size_t i = 0; i < nameLength;) {
        size_t unit = DbcsCharLength(name + i);
        if (unit == 2) {
            if (line[i] != name[i] || line[i + 1] != name[i + 1]) return false;
        } else {
            auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
            if (lower(line[i]) != lower(name[i])) return false;
        }
        i += unit;
    }
    return true;
}

// CR and LF are never trail bytes, so a byte search finds only real line breaks.
const char *FindLineBreak(const char *p, const char *end) {
    std::string_view rest(p, static_cast<size_t>(end - p));
    size_t at = rest.find("\r\n");
    return at == std::string_view::npos ? nullptr : p + at;
}

bool IsLineBreak(const char *p, const char *end) { return end - p >= 2 && p[0] == '\r' && p[1] == '\n'; }

// A line break that the next line continues: it starts with white space.
bool ContinuesField(const char *p, const char *end) { return IsLineBreak(p, end) && end - p > 2 && IsCSpace(p[2]); }

// RETR (lines -1) or TOP of the message at index, split; blocks not registered.
int RetrieveMessage(int handle, int index, int lines, TrackedText *header, TrackedText *body) {
    if (index < 0 || lines < -1 || (!header && !body)) return InetErrInvalidParameter;
    SessionHold hold;
    if (int check = Pop3EnterSession(hold, handle)) return check;
    Pop3Connection *session = &Pop3Sessions[handle];
    char command[64];
    if (lines == -1) {
        std::snprintf(command, sizeof command, "RETR %lld\r\n", index + 1LL);
    } else {
        std::snprintf(command, sizeof command, "TOP %lld %d\r\n", index + 1LL, lines);
    }
    int result = Pop3SessionResult(session, Pop3SendString(session->channel, command));
    if (result != InetSuccess) return result;
    char *response;
    size_t length;
    result = Pop3SessionResult(session, Pop3ReadResponse(session->channel, "\r\n.\r\n", &response, &length));
    if (result != InetSuccess) return result;
    result = Pop3SplitMessage(response, length, header, body);
    if (result == InetErrPop3Parse)
        SetErrorDetail("%.*s: the message has no empty line after its header, or no end", static_cast<int>(std::strlen(command) - 2),
                       command);
    return result;
}

}  // namespace

int Pop3SplitMessage(char *response, size_t length, TrackedText *header, TrackedText *body) {
    if (header) *header = {};
    if (body) *body = {};
    auto release = [response](int code) {
        std::free(response);
        return code;
    };
    std::string_view all(response, length);
    size_t text = all.find("\r\n");
    if (text == std::string_view::npos) return release(InetErrPop3Parse);
    // Doubled periods never make or hide an empty line, so the stuffed text is searched as it is;
    // from the status line's own line break, so that a message opening with the empty line (no
    // header fields) has an empty header block.
    size_t blank = all.find("\r\n\r\n", text);
    text += 2;
    if (blank == std::string_view::npos) return release(InetErrPop3Parse);
    // The terminator's period: the last one, with nothing but white space after it.
    size_t period = all.rfind('.');
    if (period == std::string_view::npos || period < blank + 4) return release(InetErrPop3Parse);
    for (size_t i = period + 1; i < length; ++i)
        if (!IsCSpace(response[i])) return release(InetErrPop3Parse);

    if (header) {
        size_t headerLength = blank < text ? 0 : blank - text;
        char *block = static_cast<char *>(AllocateBlock(headerLength + 1));
        if (!block) return release(InetErrOutOfMemory);
        size_t n = CopyUnstuffed(block, response + text, headerLength);
        block[n] = '\0';
        *header = {block, n};
    }
    if (!body) return release(InetSuccess);
    // The body moves to the front of the response, which then becomes its block.
    size_t n = CopyUnstuffed(response, response + blank + 4, period - blank - 4);
    response[n] = '\0';
    char *shrunk = static_cast<char *>(ReallocateBlock(response, n + 1));
    *body = {shrunk ? shrunk : response, n};
    return InetSuccess;
}

int Pop3FindHeaderField(const char *header, const char *name, char **value) {
    const char *end = header + std::strlen(header);
    size_t nameLength = std::strlen(name);
    const char *line = header;
    while (!StartsWithField(line, end, name, nameLength)) {
        const char *lineBreak = FindLineBreak(line, end);
        if (!lineBreak) return InetSuccess;
        line = lineBreak + 2;
    }

    const char *p = line + nameLength + 1;
    while (p < end && IsCSpace(*p) && !(IsLineBreak(p, end) && !ContinuesField(p, end)))
        p += IsLineBreak(p, end) ? 2 : 1;
    char collected[kMaxFieldValue];
    size_t n = 0;
    while (p < end) {
        if (IsLineBreak(p, end)) {
            if (!ContinuesField(p, end)) break;
            p += 2;  // the next line joins the value, its leading white space included
            continue;
        }
        size_t unit = DbcsCharLength(p);
        if (n + unit > kMaxFieldValue) break;  // the rest is dropped
        std::memcpy(collected + n, p, unit);
        n += unit;
        p += unit;
    }
    char *copy = NewTrackedString(collected, n);
    if (!copy) return InetErrOutOfMemory;
    *value = copy;
    return InetSuccess;
}

extern "C" INET_API int InetPop3GetMessage(int handle, int index, int lines, char **header, char **body) {
    return RunTellingExport("InetPop3GetMessage", [&]() -> int {
        if (header) *header = nullptr;
        if (body) *body = nullptr;
        TrackedText headerText, bodyText;
        int result = RetrieveMessage(handle, index, lines, header ? &headerText : nullptr, body ? &bodyText : nullptr);
        if (result != InetSuccess) return result;
        if (header) *header = headerText.block;
        if (body) *body = bodyText.block;
        RegisterTrackedTexts({headerText, bodyText});
        return InetSuccess;
    });
}

extern "C" INET_API int InetPop3ParseMessageHeader(const char *header, const char *name, char **value) {
    return RunTellingExport("InetPop3ParseMessageHeader", [&]() -> int {
        if (value) *value = nullptr;
        if (!header || !*header || !name || !*name || !value) return InetErrInvalidParameter;
        char *found = nullptr;
        int result = Pop3FindHeaderField(header, name, &found);
        if (result != InetSuccess || !found) return result;
        *value = found;
        RegisterTrackedTexts({{found, std::strlen(found)}});
        return InetSuccess;
    });
}

extern "C" INET_API int InetPop3GetMessageInfo(int handle, int index, int lines, char **from, char **to, char **cc,
                                               char **subject, char **body) {
    return RunTellingExport("InetPop3GetMessageInfo", [&]() -> int {
        if (index < 0) return InetErrInvalidParameter;  // the out-parameters are left as they are
        char **fields[] = {from, to, cc, subject};
        static constexpr const char *kNames[] = {"From", "To", "Cc", "Subject"};
        if (!from && !to && !cc && !subject && !body) return InetErrInvalidParameter;
        for (char **out : fields)
            if (out) *out = nullptr;
        if (body) *body = nullptr;

        // The header block stays inside this call: it is never handed out, so never registered.
        TrackedText header, bodyText;
        int result = RetrieveMessage(handle, index, lines, &header, body ? &bodyText : nullptr);
        if (result != InetSuccess) return result;
        TrackedText values[4];
        for (int i = 0; i < 4 && result == InetSuccess; ++i) {
            if (!fields[i]) continue;
            result = Pop3FindHeaderField(header.block, kNames[i], &values[i].block);
            if (values[i].block) values[i].length = std::strlen(values[i].block);
        }
        std::free(header.block);
        if (result != InetSuccess) {
            for (TrackedText &value : values) std::free(value.block);
            std::free(bodyText.block);
            return result;
        }
        for (int i = 0; i < 4; ++i)
            if (fields[i]) *fields[i] = values[i].block;
        if (body) *body = bodyText.block;
        RegisterTrackedTexts({values[0], values[1], values[2], values[3], bodyText});
        return InetSuccess;
    });
}
