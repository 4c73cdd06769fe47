"""The guide's program in Python: an FTP transfer, a mail, a mailbox read and a Telnet script.
Its settings come from the environment, as tests/servers/run.sh exports them; a part whose server
is not named is left out."""

import os
import sys

import inetcall


def transfer(host, port, user, password):
    with open("tour.txt", "wb") as out:
        out.write(b"a file that goes up and comes back\n")
    with inetcall.FTP(host, user, password, port=port, timeout=10) as ftp:
        ftp.store("tour.txt", "tour.txt")
        ftp.retrieve("tour.txt", "tour-back.txt")
        ftp.delete("tour.txt")
        print("FTP: tour.txt went up to %s and came back as tour-back.txt" % ftp.pwd())


def mail(server, domain):
    to = "inetcall@" + domain
    inetcall.send_mail(server, "tour@" + domain, to, "A tour of inetcall", "Hello.\n.A line with a period.\n",
                       attachments=["tour.txt", ("hello.bin", b"\x00\x01 bytes from memory")])
    print("SMTP: a mail with tour.txt attached went to " + to)


def read_mailbox(server, user, password):
    with inetcall.POP3(server, user, password) as pop3:
        for i in range(len(pop3)):
            info = pop3.info(i)
            print("POP3: message %d from %s: %s" % (i + 1, info.sender or "?", info.subject or ""))


def dialogue(host, port, user, password, prompt):
    with inetcall.Telnet(host, port, timeout=5) as telnet:
        transcript = telnet.run_script([("login: ", user), ("Password: ", password), (prompt, "echo hello"),
                                        (prompt, "exit")])
    # The transcript holds both sides; the password is in it, so do not print it as it is.
    print("Telnet: the script ran; the transcript holds " + ("the echo" if b"\r\nhello\r\n" in transcript
                                                            else "no echo"))


def main():
    env = os.environ.get
    steps = []
    if env("INETCALL_FTP_HOST"):
        steps.append(lambda: transfer(env("INETCALL_FTP_HOST"), int(env("INETCALL_FTP_PORT")),
                                      env("INETCALL_FTP_USER"), env("INETCALL_FTP_PASSWORD")))
    if env("INETCALL_SMTP_HOST"):
        steps.append(lambda: mail(env("INETCALL_SMTP_HOST"), env("INETCALL_SMTP_DOMAIN")))
    if env("INETCALL_POP3_HOST"):
        steps.append(lambda: read_mailbox(env("INETCALL_POP3_HOST"), env("INETCALL_POP3_USER"),
                                          env("INETCALL_POP3_PASSWORD")))
    if env("INETCALL_TELNET_HOST"):
        steps.append(lambda: dialogue(env("INETCALL_TELNET_HOST"), int(env("INETCALL_TELNET_PORT")),
                                      env("INETCALL_TELNET_USER"), env("INETCALL_TELNET_PASSWORD"),
                                      env("INETCALL_TELNET_PROMPT")))
    failures = 0
    for step in steps:
        try:
            step()
        except inetcall.Error as error:
            print(error, file=sys.stderr)
            failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
