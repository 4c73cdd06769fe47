/*
 * Finds a byte by stepping over whole characters, and line breaks by plain bytes.
 */
#include "mail/smtp_text.h"

#include "core/text.h"

const char *MailTextFind(const char *text, char c) {
    while (*text && *text != c) text += DbcsCharLength(text);
    return text;
}

bool HasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }
