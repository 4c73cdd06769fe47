// The facts of remote files: the server's features (FEAT, asked once per session), SIZE and MDTM.
#pragma once

#include <cstdint>

// Asks FEAT unless the session already did: 0 (also when the server refuses FEAT, which then
// counts as a list of nothing known), or an error of the exchange.
int FtpReadFeatures(int handle);
// True when the server listed the feature (its first word, any case), or did not answer FEAT with
// a list (then nothing tells against trying the command).
bool FtpMayHaveFeature(int handle, const char *name);
// TYPE I, then SIZE: 0 with the size, or an error with its detail (550: InetErrFtpFile; a reply
// that names no size: InetErrFtpServer).
int FtpRemoteSize(int handle, const char *name, int64_t *size);
// The size a transfer's preliminary reply announces, "(N bytes)" as in "150 Opening BINARY mode
// data connection for f (300000 bytes)." (the last such figure: a file name may hold one too, the
// server's own comes after it; "bytes" in any case). false when the reply names none.
bool FtpParseAnnouncedSize(const char *reply, int64_t *size);
// The seconds since 1970 of an MDTM time "YYYYMMDDHHMMSS" with an optional ".fraction" (UTC);
// false when the text is not such a time.
bool FtpParseMdtmTime(const char *text, int64_t *seconds);
// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
int64_t FtpDaysFromCivil(int64_t year, int month, int day);
// The days of a month (1 to 12) of a year.
int FtpDaysInMonth(int year, int month);
