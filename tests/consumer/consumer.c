/* A program built against an installed inetcall: a message, and the addresses of localhost. */
#include <stdio.h>
#include <string.h>

#include <inetcall.h>

int main(void) {
    const char *message = InetGetErrorMessage(InetErrHostNotFound);
    printf("%s\n", message);
    char **addresses = NULL;
    int count = 0;
    int result = InetResolveHostname("localhost", &addresses, &count);
    if (result != InetSuccess) {
        printf("resolve: %s (%d)\n", InetGetErrorMessage(result), result);
        return 1;
    }
    for (int i = 0; i < count; ++i) {
        printf("%s\n", addresses[i]);
        InetFreeMemory(addresses[i]);
    }
    InetFreeMemory(addresses);
    return strcmp(message, "Host not found") == 0 && count > 0 ? 0 : 1;
}
