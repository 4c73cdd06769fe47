// FTP data connections: prepared before the transfer command (PORT and a listener, or PASV and a
// connection), completed after it (the accept of active mode), closed after the data.
#pragma once

#include <cstdint>

#include "ftp/session.h"
#include "net/address.h"
#include "net/link.h"
#include "platform/wsock_abi.h"

// Before the transfer command: non-negative, or InetErrInvalidParameter, InetErrOutOfMemory,
// InetErrTimeout, InetErrSocket, InetErrInvalidFtpHandle, InetErrFtpConnect,
// InetErrFtpConnectionLost or InetErrFtpCommandFailed.
int FtpOpenDataConnection(int handle, const Link &control);
// Active mode, after the command was accepted: waits for the server's connection from the control
// connection's peer (any other is closed at once). While the command's final reply is owed, a
// reply on the control connection is read as it comes: a failure (425 and the like) ends the wait
// with InetErrSocket (425) or InetErrFtpServer, its detail the reply; a positive one is held for
// FtpReadFinalReply. 0, InetErrTimeout, InetErrSocket or InetErrFtpServer.
int FtpAcceptDataConnection(int handle);
// After the command was accepted: the accept of active mode, then, on a session that protects its
// data, the client's side of the TLS handshake, resuming the control connection's session. 0 or an
// error (TlsHandshake's among them).
int FtpCompleteDataConnection(int handle);
// True when the data connection still needs FtpCompleteDataConnection after the command's reply.
bool FtpDataNeedsCompletion(int handle);
// After the data: closes the data connection (over TLS with close_notify, the server's awaited
// within a short bound) and the listener in active mode.
void FtpCloseDataConnection(int handle);
// After the data: the transfer's final reply, the one that came while the data was awaited or else
// one read now (a result of FtpReadReply). A 421 marks the session as closed by the server: its
// next command ends it (FtpSendCommand), and its close sends no QUIT.
int FtpReadFinalReply(int handle);
// After FtpRecvData or FtpAcceptDataConnection failed: whether a final reply that is no success,
// come on the control connection, ended the wait (FtpReadFinalReply gives it). The server may send
// that reply before the end of its data reaches this side, which comes on the other connection.
bool FtpDataEndedByReply(int handle);
// After the data: reads the final reply and maps it (FtpJudgeDataEnd then judges the stream's end).
int FtpFinishData(int handle, const FtpReplyMap &map, const char *remoteName = nullptr, int64_t offset = 0);
// After the final reply of a data stream was mapped to result: over TLS a stream that ended
// without close_notify is whole only when the server confirmed it and its byte count is the size
// known beforehand (the session's dataExpected) or, for a download (remoteName, from offset),
// the file's size that SIZE tells now; otherwise InetErrFtpServer, with a detail that names the
// missing TLS close and the bytes that came. Any other end, or a result that is not kFtpGoOn:
// result. The session's dataCut is reset.
int FtpJudgeDataEnd(int handle, int result, const char *remoteName = nullptr, int64_t offset = 0);
// After a data connection failed on a session that protects its data: the server's answer is read
// within a short bound, and a 522 (its refusal of the data connection's TLS) becomes
// InetErrTlsHandshake with its detail; otherwise result stays.
int FtpExplainDataFailure(int handle, int result);
// After a failure: closes whatever is open.
void FtpDiscardDataConnection(int handle);

// Active mode: a non-blocking listener on a free port of the control connection's local address.
// 0 or InetErrSocket.
int FtpCreateListener(int handle);
// Passive mode: EPSV (sessions of InetFTPOpen, until the server refuses it) or PASV, then a
// connection to the port it names at the control connection's peer.
int FtpOpenPassive(int handle);
// Where a passive data connection of an InetFTPOpen session goes (its port left to the caller):
// the control connection's peer, unless trust is set and pasvAddress (a 227 reply's dotted
// address, null for none) is usable: not 0.0.0.0/8, multicast or broadcast, and not a private,
// loopback or link-local address while the control peer is public.
NetAddress FtpPassiveTarget(const NetAddress &controlPeer, const char *pasvAddress, bool trust);
// The data port of a 227 reply's "(h1,h2,h3,h4,p1,p2)"; the address text into addressOut (at least
// 44 bytes). 0 or InetErrFtpCommandFailed.
int FtpParsePasvReply(const char *replyText, char *addressOut, int *portOut);

// The data port of a 229 reply's "(<d><d><d>port<d>)", whatever the delimiter d (one printable
// character, the same four times). 0 or InetErrFtpCommandFailed.
int FtpParseEpsvReply(const char *replyText, int *portOut);

// One receive on the data connection (over TLS: every record that has arrived, as far as they
// fit), waiting while nothing has arrived; the time-out runs from *start, which moves on whenever
// data arrives. While it waits, a final reply on the control connection is taken (see
// FtpAcceptDataConnection): a failure ends the wait with its mapped result (FtpDataEndedByReply).
// The byte count (0: the server closed the data connection), InetErrTimeout or InetErrSocket. The session's dataBytes counts what came; over TLS an end without close_notify
// sets its dataCut.
int FtpRecvData(int handle, char *buffer, int length, uint32_t *start);
