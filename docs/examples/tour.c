/* The guide's program: an FTP transfer, a mail, a mailbox read and a Telnet script in C.
 * Its settings come from the environment, as tests/servers/run.sh exports them; a part whose
 * server is not named is left out. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <inetcall.h>

/* Prints what failed and gives 1, so a caller can count failures. */
static int Failed(const char *what, int code) {
    fprintf(stderr, "%s: %s (%d)\n", what, InetGetErrorMessage(code), code);
    return 1;
}

static int Transfer(const char *host, const char *user, const char *password) {
    int ftp = InetFTPLoginEx(host, user, password, 10000);
    if (ftp < 0) return Failed("FTP login", ftp);
    InetFTPSetPassiveMode(ftp, 1);

    FILE *file = fopen("tour.txt", "wb");
    if (!file) return Failed("tour.txt", InetErrFileOperation);
    fputs("a file that goes up and comes back\n", file);
    fclose(file);

    int result = InetFTPSendFile(ftp, "tour.txt", "tour.txt", 2);
    if (result == 0) result = InetFTPRetrieveFile(ftp, "tour-back.txt", "tour.txt", 2);
    if (result == 0) result = InetFTPDelete(ftp, "tour.txt");
    char folder[1024];
    if (result == 0) result = InetFTPGetDir(ftp, folder, sizeof folder);
    if (result == 0) printf("FTP: tour.txt went up to %s and came back as tour-back.txt\n", folder);
    InetFTPClose(ftp);
    return result < 0 ? Failed("FTP transfer", result) : 0;
}

static int Mail(const char *server, const char *domain) {
    char from[256], to[256];
    snprintf(from, sizeof from, "tour@%s", domain);
    snprintf(to, sizeof to, "inetcall@%s", domain);
    /* Attachments are one list separated by ";"; the name sent is the part after the last backslash. */
    int result = InetSendMail(server, from, to, "A tour of inetcall", "Hello.\n.A line with a period.\n",
                              "tour.txt");
    if (result < 0) return Failed("SMTP", result);
    printf("SMTP: a mail with tour.txt attached went to %s\n", to);
    return 0;
}

static int ReadMailbox(const char *server, const char *user, const char *password) {
    int pop3;
    int result = InetPop3Open(server, user, password, &pop3);
    if (result < 0) return Failed("POP3 open", result);
    int count = 0;
    result = InetPop3GetNumMessages(pop3, &count);
    for (int i = 0; result == 0 && i < count; ++i) {
        char *from = NULL, *subject = NULL;
        /* Lines 0: only the header is fetched (TOP n 0). Indexes count from 0. */
        result = InetPop3GetMessageInfo(pop3, i, 0, &from, NULL, NULL, &subject, NULL);
        if (result == 0)
            printf("POP3: message %d from %s: %s\n", i + 1, from ? from : "?", subject ? subject : "");
        InetFreeMemory(from);
        InetFreeMemory(subject);
    }
    InetPop3Close(pop3);
    return result < 0 ? Failed("POP3", result) : 0;
}

static int Dialogue(const char *host, int port, const char *user, const char *password, const char *prompt) {
    int telnet = InetTelnetOpen(host, (unsigned short)port, 0);
    if (telnet < 0) return Failed("Telnet open", telnet);
    const char *script[] = {"login: ", user, "Password: ", password, prompt, "echo hello", prompt, "exit"};
    static char transcript[16384];
    int result = InetTelnetRunScript(telnet, script, "\r\n", 4, transcript, sizeof transcript, 5000);
    InetTelnetClose(telnet);
    if (result < 0) return Failed("Telnet script", result);
    /* The transcript holds both sides; the password is in it, so do not print it as it is. */
    printf("Telnet: the script ran; the transcript holds %s\n",
           strstr(transcript, "\r\nhello\r\n") ? "the echo" : "no echo");
    return 0;
}

/* An environment variable's value, or "" when it is not set. */
static const char *Setting(const char *name) {
    const char *value = getenv(name);
    return value ? value : "";
}

int main(void) {
    int failures = 0;
    if (getenv("INETCALL_FTP_HOST")) {
        char host[256];
        snprintf(host, sizeof host, "%s:%s", Setting("INETCALL_FTP_HOST"), Setting("INETCALL_FTP_PORT"));
        failures += Transfer(host, Setting("INETCALL_FTP_USER"), Setting("INETCALL_FTP_PASSWORD"));
    }
    if (getenv("INETCALL_SMTP_HOST"))
        failures += Mail(Setting("INETCALL_SMTP_HOST"), Setting("INETCALL_SMTP_DOMAIN"));
    if (getenv("INETCALL_POP3_HOST"))
        failures += ReadMailbox(Setting("INETCALL_POP3_HOST"), Setting("INETCALL_POP3_USER"),
                                Setting("INETCALL_POP3_PASSWORD"));
    if (getenv("INETCALL_TELNET_HOST"))
        failures += Dialogue(Setting("INETCALL_TELNET_HOST"), atoi(Setting("INETCALL_TELNET_PORT")),
                             Setting("INETCALL_TELNET_USER"), Setting("INETCALL_TELNET_PASSWORD"),
                             Setting("INETCALL_TELNET_PROMPT"));
    return failures ? 1 : 0;
}
