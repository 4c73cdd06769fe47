// The Date header of outgoing mail, written from the broken-down local time so that every target
// gives the same text: "Tue,  4 Mar 2025 09:05:07 +0100".
#pragma once

#include <ctime>
#include <string>

// The date text of a local time whose offset from UTC is offsetMinutes (east positive).
std::string MailDateText(const std::tm &local, int offsetMinutes);

// The date text of the current local time.
std::string MailDateNow();
