/* docs/mail.md's example: the text and the attachments of the newest mail in a POP3 mailbox.
 *   newest_mail HOST USER FOLDER   (the password in $INETCALL_PASSWORD) */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <inetcall.h>

int main(int argc, char **argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: newest_mail HOST USER FOLDER\n");
        return 2;
    }
    const char *password = getenv("INETCALL_PASSWORD");
    int handle = -1, count = 0;
    int result = InetPop3Open(argv[1], argv[2], password ? password : "", &handle);
    if (result == 0) result = InetPop3GetNumMessages(handle, &count);
    if (result == 0 && count == 0) {
        printf("no mail\n");
        InetPop3Close(handle);
        return 0;
    }
    /* The newest mail is the last; its header and body make the message again. */
    char *header = NULL, *body = NULL;
    if (result == 0) result = InetPop3GetMessage(handle, count - 1, -1, &header, &body);
    if (handle >= 0) InetPop3Close(handle);
    if (result != 0) {
        fprintf(stderr, "newest_mail: %s\n", InetGetErrorMessage(result));
        return 1;
    }
    size_t headerLength = strlen(header), bodyLength = strlen(body);
    char *message = malloc(headerLength + 4 + bodyLength);
    if (!message) return 1;
    memcpy(message, header, headerLength);
    memcpy(message + headerLength, "\r\n\r\n", 4);
    memcpy(message + headerLength + 4, body, bodyLength);
    InetFreeMemory(header);
    InetFreeMemory(body);

    /* Attachments go into the folder under safe names; text parts come as UTF-8. */
    InetMimeOptions options = {sizeof options, InetMimeSaveAttachments, argv[3], 0, 0, 0};
    InetMimePart *parts = NULL;
    int partCount = 0;
    result = InetMimeParse(message, headerLength + 4 + bodyLength, &options, &parts, &partCount);
    free(message);
    if (result != 0) {
        fprintf(stderr, "newest_mail: %s\n", InetGetErrorMessage(result));
        return 1;
    }
    for (int i = 0; i < partCount; ++i) {
        const InetMimePart *p = &parts[i];
        if (p->savedPath)
            printf("attachment %s (%lld bytes) saved as %s\n", p->fileName, p->size, p->savedPath);
        else if (p->text && strcmp(p->subtype, "plain") == 0)
            printf("%s\n", p->text);
        if (p->defects) printf("(part %d is damaged: defects 0x%x)\n", i, p->defects);
    }
    InetFreeMemory(parts);
    return 0;
}
