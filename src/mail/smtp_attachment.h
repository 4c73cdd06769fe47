// The attachment list of a mail: semicolon-separated paths.
#pragma once

#include <string>

#include "core/text.h"

// Calls visit with every path of a non-empty list, in order, until one call returns nonzero, and
// returns that result (0 when every call returned 0). The first path runs to the first semicolon;
// white space after a semicolon is skipped, and a list may end with a semicolon. Blanks before the
// first path and at the end of a path stay part of it; an empty path is visited like any other.
template <class Visit>
int ForEachAttachmentPath(const char *list, Visit &&visit) {
    for (const char *p = list;;) {
        const char *end = DbcsFind(p, ';');
        if (int result = visit(std::string(p, end))) return result;
        if (!*end) return 0;
        for (p = end + 1; IsCSpace(*p);) ++p;
        if (!*p) return 0;
    }
}
