/* The host utilities: resolve a name, ping a host, open a URL in the browser, print a message. */
#include <stdio.h>

#include "cli/common.h"
#include "inetcall.h"


/* Each handler here turns parsed arguments into a single library call and returns the process's
   exit status. The CliCommand entries at the end tie a handler to its option list and argument
   limits; main finds an entry by name, has CliParse fill CliArgs, then calls the handler. Resolve,
   ping and open treat a negative library result as failure and hand it to CliFail. The handlers
   share no mutable state. */
static int RunResolve(const CliArgs *args) {
    const char *name = args->arguments[0];
    char **addresses = NULL;
    int count = 0;
    int family;
    if (CliFamily(args, &family) != CliExitOk) return CliExitUsage;
    int result = InetResolveHostnameEx(name, family, &addresses, &count);
    if (result < 0) return CliFail(name, result);
    for (int i = 0; i < count; ++i) {
        printf("%s\n", addresses[i]);
        /* Each string is its own library allocation, so it goes back before the array that holds
           its pointer. */
        InetFreeMemory(addresses[i]);
    }
    InetFreeMemory(addresses);
    return CliExitOk;
}

static int RunPing(const CliArgs *args) {
    const char *host = args->arguments[0];
    /* The option or the default comes first, and a second argument then overwrites it: "ping HOST
       500 --timeout 2000" waits 500 ms. */
    int timeoutMs = CliTimeout(args, 1000);
    /* The time-out may also follow the host, as a second argument. */
    if (args->count == 2 && (!CliParseNumber(args->arguments[1], 0, &timeoutMs) || timeoutMs == 0))
        return CliUsageError(args->command, "'%s' is not a number of milliseconds", args->arguments[1]);
    int reachable = 0;
    int result = InetPing(host, &reachable, timeoutMs);
    /* A negative result means the ping itself failed; silence from the host arrives as reachable
       == 0 and gets its own exit status, even when quiet. */
    if (result < 0) return CliFail(host, result);
    if (!CliQuiet(args)) printf("%s is %s\n", host, reachable ? "reachable" : "not reachable");
    return reachable ? CliExitOk : CliExitUnreachable;
}

static int RunOpen(const CliArgs *args) {
    /* The URL is optional, so arguments[0] is read only when count is not zero. */
    int result = InetLaunchDefaultWebBrowser(args->count ? args->arguments[0] : NULL);
    if (result < 0) return CliFail("browser", result);
    return CliExitOk;
}

static int RunMessage(const CliArgs *args) {
    int code;
    if (!CliParseNumber(args->arguments[0], 1, &code))
        return CliUsageError(args->command, "'%s' is not a result code", args->arguments[0]);
    printf("%s\n", InetGetErrorMessage(code));
    return CliExitOk;
}

/* An entry with a NULL name ends every option list, even an empty one. */
static const CliOption kNoOptions[] = {{NULL, CliFlag, NULL, NULL, NULL}};
static const CliOption kResolveOptions[] = {CLI_FAMILY_OPTIONS, {NULL, CliFlag, NULL, NULL, NULL}};
/* One echo's wait, not a server's: a short default of its own. */
static const CliOption kPingOptions[] = {{"timeout", CliMilliseconds, "MS", "the wait for the answer in milliseconds, 1 or more (default 1000)", NULL},
                                         CLI_QUIET_OPTION, {NULL, CliFlag, NULL, NULL, NULL}};

/* RunResolve reads arguments[0] without checking count, so the minimum must stay 1. */
const CliCommand kResolveCommand = {
    "resolve", "NAME", "Print every address of a host name, one a line, in the resolver's order",
    "Both families unless -4 (IPv4 only) or -6 (IPv6 only) is given.\n", kResolveOptions, 1, 1, RunResolve, NULL, 0};
const CliCommand kPingCommand = {
    "ping", "HOST [TIMEOUT_MS]", "Send one ICMP echo to a host and say whether it answered",
    "The time-out (default 1000 ms) is --timeout or the second argument. Exit status 0 when the\n"
    "host answered, 2 when it did not (or its name does not resolve), 1 when the ping failed.\n",
    kPingOptions, 1, 2, RunPing, NULL, 0};
const CliCommand kOpenCommand = {
    "open", "[URL]", "Open a URL, or just the browser, in the default web browser", NULL, kNoOptions, 0, 1, RunOpen, NULL, 0};
const CliCommand kMessageCommand = {
    "message", "CODE", "Print the library's message for a result code", NULL, kNoOptions, 1, 1, RunMessage, NULL, 0};
