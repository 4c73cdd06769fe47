// FTP raw commands: any command line, and a data callback that moves the data of the command.
#pragma once

// Cleared just before the data callback is called; set by the first data call in active mode,
// which accepts the server's data connection. The callback's thread's own.
extern constinit thread_local int FtpDataAccepted;
