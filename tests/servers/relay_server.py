"""The plain relay server of the tests and benchmarks, on aiosmtpd: one server on two ports, the
first offering PIPELINING in its EHLO reply and the second not, so that the same mail can be sent
with and without it. No TLS and no login. Every recipient is accepted but one whose local part
begins with "refused" (550); each accepted message is delivered as submit_server.py delivers it.

    relay_server.py HOST PIPELINING_PORT SERIAL_PORT DIR

aiosmtpd reads every command from one buffered stream and answers them in order, so pipelined
commands (RFC 2920) are served as they arrive; offering the extension is all it takes.
"""

import asyncio
import sys

from aiosmtpd.smtp import SMTP

from submit_server import IDLE_TIMEOUT, SIZE_LIMIT, Handler


class RelayHandler(Handler):
    def __init__(self, directory, pipelining):
        super().__init__(directory)
        self.pipelining = pipelining

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        if self.pipelining:
            # Before the last line ("250 HELP"), which ends the reply.
            responses.insert(len(responses) - 1, "250-PIPELINING")
        return responses

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.lower().startswith("refused"):
            return "550 5.1.1 <%s>: no such user here" % address
        envelope.rcpt_tos.append(address)
        return "250 2.1.5 OK"


def main():
    host, pipelining_port, serial_port, directory = sys.argv[1:5]
    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    common = dict(data_size_limit=SIZE_LIMIT, enable_SMTPUTF8=True, hostname="relay.inetcall.test",
                  timeout=IDLE_TIMEOUT, loop=loop)
    for port, pipelining in ((serial_port, False), (pipelining_port, True)):
        handler = RelayHandler(directory, pipelining)
        loop.run_until_complete(loop.create_server(lambda h=handler: SMTP(h, **common), host, int(port),
                                                   reuse_address=True))
    print("listening on %s:%s (PIPELINING) and %s" % (host, pipelining_port, serial_port), file=sys.stderr,
          flush=True)
    # Stopped by its process id.
    loop.run_forever()


if __name__ == "__main__":
    main()
