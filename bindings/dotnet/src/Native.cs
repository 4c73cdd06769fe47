// The library's C interface for P/Invoke: the structures, the callback types and every export.
// Names and paths go as the system's narrow strings (LPStr: the ANSI code page on Windows, UTF-8 on
// Linux), as the library reads them; returned strings are IntPtr (static text or blocks freed with
// InetFreeMemory), never string, so the marshaller frees nothing of the library's.
using System;
using System.Runtime.InteropServices;

namespace Inetcall
{
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    public delegate int FtpDataCallback(int handle, int replyCode);
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    public delegate void InetTraceCallback(IntPtr context, int direction, IntPtr line, UIntPtr length);
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    public delegate void InetRecipientCallback(IntPtr context, IntPtr address, int code, IntPtr reply);
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    public delegate int InetProgressCallback(IntPtr context, long done, long total);

    [StructLayout(LayoutKind.Sequential)]
    public struct InetOptions
    {
        public UIntPtr size;
        public int port, timeoutMs, tls, tlsFlags;
        public IntPtr caFile, serverName;
        public int family;
        public IntPtr trace, traceContext;
        public int ftpFlags;
    }

    [StructLayout(LayoutKind.Sequential)]
    public struct InetAttachment
    {
        public IntPtr path, name, data;
        public UIntPtr size;
        public IntPtr contentType;
    }

    [StructLayout(LayoutKind.Sequential)]
    public struct InetMail
    {
        public UIntPtr size;
        public IntPtr server, sender, recipients, subject, body, attachments, user, password;
        public IntPtr cc, bcc, replyTo, html, headers;
        public int flags;
        public IntPtr recipientResult, recipientContext, parts;
        public int partCount;
        public IntPtr charset;
    }

    [StructLayout(LayoutKind.Sequential)]
    public struct InetTransfer
    {
        public UIntPtr size;
        public long offset;
        public IntPtr progress, progressContext;
    }

    [StructLayout(LayoutKind.Sequential)]
    public struct InetFTPEntry
    {
        public IntPtr name;
        public int kind, mode;
        public long size, modified;
    }

    [StructLayout(LayoutKind.Sequential)]
    public struct InetMimeOptions
    {
        public UIntPtr size;
        public int flags;
        public IntPtr folder;
        public int maxDepth, maxParts;
        public long maxKeptBytes;
    }

    [StructLayout(LayoutKind.Sequential)]
    public struct InetMimePart
    {
        public int parent, depth;
        public IntPtr type, subtype, parameters;
        public int parameterCount;
        public IntPtr charset, encoding, disposition, fileName, contentId, header;
        public long size;
        public IntPtr data, text;
        public long textSize;
        public IntPtr savedPath;
        public int defects;
    }

    [StructLayout(LayoutKind.Sequential)]
    public struct InetMailAddress
    {
        public IntPtr name, address;
    }

    public static class Native
    {
        const string Library = "inetcall";
        const CallingConvention Cdecl = CallingConvention.Cdecl;
        const UnmanagedType Text = UnmanagedType.LPStr;

        [DllImport(Library, CallingConvention = Cdecl)] public static extern IntPtr InetGetErrorMessage(int code);
        [DllImport(Library, CallingConvention = Cdecl)] public static extern int InetFreeMemory(IntPtr block);

        [DllImport(Library, CallingConvention = Cdecl)] public static extern int InetResolveHostname([MarshalAs(Text)] string hostName, out IntPtr addresses, out int count);
        [DllImport(Library, CallingConvention = Cdecl)] public static extern int InetPing([MarshalAs(Text)] string host, out int reachable, int timeoutMs);
        [DllImport(Library, CallingConvention = Cdecl)] public static extern int InetLaunchDefaultWebBrowser([MarshalAs(Text)] string url);

        [DllImport(Library, CallingConvention = Cdecl)] public static extern int InetFTPLogin([MarshalAs(Text)] string host, [MarshalAs(Text)] string user, [MarshalAs(Text)] string password);
        [DllImport(Library, CallingConvention = Cdecl)] public static extern int InetFTPLoginEx([MarshalAs(Text)] string host, [MarshalAs(Text)] string user, [MarshalAs(Text)] string password, int timeoutMs);
        [DllImport(Library, CallingConvention = Cdecl)] public static extern int InetFTPClose(int handle);
        [DllImport(Library, CallingConvention = Cdecl)] public static extern int InetFTPDelete(int handle, [MarshalAs(Text)] string name);
        [DllImport(Library, CallingConvention = Cdecl)] public static extern int InetFTPRename(int handle, [MarshalAs(Text)] string from, [MarshalAs(Text)] string to);
        [DllImport(Library, CallingConvention = Cdecl)] public static extern int InetFTPChangeDir(int handle, [MarshalAs(Text)] string directory);
        [DllImport(Library, CallingConvention = Cdecl)] public static extern int InetFTPMakeDir(int handle, [MarshalAs(Text)] string directory);
        [DllImport(Library, CallingConvention = Cdecl)] public static extern int InetFTPRemoveDir(int handle, [MarshalAs(Text)] string directory);
        [DllImport(Library, CallingConvention = Cdecl)] public static extern int InetFTPGetDir(int handle, byte[] buffer, UIntPtr size);
        [DllImport(Library, CallingConvention = Cdecl)] public static extern int InetFTPSetPassiveMode(int handle, int passive);
        [DllImport(Library, CallingConvention = Cdecl)] public static extern int InetFTPRetrieveFile(int handle, [MarshalAs(Text)] string localPath, [MarshalAs(Text)] string remoteName, int fileType);
        [DllImport(Library, CallingConvention = Cdecl)] public static extern int InetFTPSendFile(int handle, [MarshalAs(Text)] string localPath, [MarshalAs(Text)] string remoteName, int fileType);
        [DllImport(Library, CallingConvention = Cdecl)] public static extern int InetFTPAutoRetrieve([MarshalAs(Text)] string host, [MarshalAs(Text)] string user, [MarshalAs(Text)] string password, [MarshalAs(Text)] string localPath, [MarshalAs(Text)] string remoteName, int fileType);
        [DllImport(Library, CallingConvention = Cdecl)] public static extern int InetFTPAutoSend([MarshalAs(Text)] string host, [MarshalAs(Text)] string user, [MarshalAs(Text)] string password, [MarshalAs(Text)] string localPath, [MarshalAs(Text)] string remotePath, int fileType);
        [DllImport(Library, CallingConvention = Cdecl)] public static extern int InetFTPGetDirList(int handle, out IntPtr list, out int count);
        [DllImport(Library, CallingConvention = Cdecl)] public static extern int InetFTPCommand(int handle, [MarshalAs(Text)] string command, byte[] replyText, UIntPtr replySize, FtpDataCallback callback);
        [DllImport(Library, CallingConvention = Cdecl)] public static extern int InetFTPSendData(int handle, byte[] data, UIntPtr size);
        [DllImport(Library, CallingConvention = Cdecl)] public static extern long InetFTPReceiveData(int handle, byte[] buffer, long size);

        [DllImport(Library, CallingConvention = Cdecl)] public static extern int InetSendMail([MarshalAs(Text)] string server, [MarshalAs(Text)] string sender, [MarshalAs(Text)] string recipients, [MarshalAs(Text)] string subject, [MarshalAs(Text)] string body, [MarshalAs(Text)] string attachments);

        [DllImport(Library, CallingConvention = Cdecl)] public static extern int InetPop3Open([MarshalAs(Text)] string server, [MarshalAs(Text)] string user, [MarshalAs(Text)] string password, out int handle);
        [DllImport(Library, CallingConvention = Cdecl)] public static extern int InetPop3Close(int handle);
        [DllImport(Library, CallingConvention = Cdecl)] public static extern int InetPop3GetNumMessages(int handle, out int count);
        [DllImport(Library, CallingConvention = Cdecl)] public static extern int InetPop3GetMessageSize(int handle, int index, out int size);
        [DllImport(Library, CallingConvention = Cdecl)] public static extern int InetPop3DeleteMessage(int handle, int index);
        [DllImport(Library, CallingConvention = Cdecl)] public static extern int InetPop3GetMessage(int handle, int index, int lines, out IntPtr header, out IntPtr body);
        [DllImport(Library, CallingConvention = Cdecl)] public static extern int InetPop3ParseMessageHeader(byte[] header, byte[] name, out IntPtr value);
        [DllImport(Library, CallingConvention = Cdecl)] public static extern int InetPop3GetMessageInfo(int handle, int index, int lines, out IntPtr from, out IntPtr to, out IntPtr cc, out IntPtr subject, out IntPtr body);

        [DllImport(Library, CallingConvention = Cdecl)] public static extern int InetTelnetOpen([MarshalAs(Text)] string host, ushort port, ushort localPort);
        [DllImport(Library, CallingConvention = Cdecl)] public static extern int InetTelnetWrite(int handle, byte[] data, byte[] lineTerminator, long length, out ulong bytesWritten, int timeoutMs);
        [DllImport(Library, CallingConvention = Cdecl)] public static extern int InetTelnetClose(int handle);
        [DllImport(Library, CallingConvention = Cdecl)] public static extern int InetTelnetRead(int handle, byte[] buffer, long bufferSize, out ulong bytesRead, int timeoutMs);
        [DllImport(Library, CallingConvention = Cdecl)] public static extern int InetTelnetReadUntil(int handle, byte[] buffer, ulong bufferSize, byte[] pattern, int timeoutMs);
        [DllImport(Library, CallingConvention = Cdecl)] public static extern int InetTelnetRunScript(int handle, IntPtr[] script, byte[] lineTerminator, int pairCount, byte[] transcript, ulong transcriptSize, int timeoutMs);

        [DllImport(Library, CallingConvention = Cdecl)] public static extern int InetFTPOpen([MarshalAs(Text)] string host, byte[] user, byte[] password, ref InetOptions options);
        [DllImport(Library, CallingConvention = Cdecl)] public static extern int InetPop3OpenEx([MarshalAs(Text)] string server, byte[] user, byte[] password, ref InetOptions options, out int handle);
        [DllImport(Library, CallingConvention = Cdecl)] public static extern int InetSendMailEx(ref InetMail mail, ref InetOptions options);
        [DllImport(Library, CallingConvention = Cdecl)] public static extern int InetFTPGetFileSize(int handle, [MarshalAs(Text)] string name, out long size);
        [DllImport(Library, CallingConvention = Cdecl)] public static extern int InetFTPGetFileTime(int handle, [MarshalAs(Text)] string name, out long utcSeconds);
        [DllImport(Library, CallingConvention = Cdecl)] public static extern int InetFTPRetrieveFileEx(int handle, [MarshalAs(Text)] string localPath, [MarshalAs(Text)] string remoteName, int fileType, ref InetTransfer transfer);
        [DllImport(Library, CallingConvention = Cdecl)] public static extern int InetFTPSendFileEx(int handle, [MarshalAs(Text)] string localPath, [MarshalAs(Text)] string remoteName, int fileType, ref InetTransfer transfer);
        [DllImport(Library, CallingConvention = Cdecl)] public static extern int InetFTPListEntries(int handle, [MarshalAs(Text)] string path, out IntPtr entries, out int count);
        [DllImport(Library, CallingConvention = Cdecl)] public static extern int InetTelnetOpenEx([MarshalAs(Text)] string host, ref InetOptions options);
        [DllImport(Library, CallingConvention = Cdecl)] public static extern int InetResolveHostnameEx([MarshalAs(Text)] string hostName, int family, out IntPtr addresses, out int count);
        [DllImport(Library, CallingConvention = Cdecl)] public static extern int InetFTPCancel(int handle);
        [DllImport(Library, CallingConvention = Cdecl)] public static extern int InetPop3Cancel(int handle);
        [DllImport(Library, CallingConvention = Cdecl)] public static extern int InetTelnetCancel(int handle);
        [DllImport(Library, CallingConvention = Cdecl)] public static extern int InetMimeParse(byte[] message, UIntPtr size, ref InetMimeOptions options, out IntPtr parts, out int count);
        [DllImport(Library, CallingConvention = Cdecl)] public static extern int InetMimeParseFile([MarshalAs(Text)] string path, ref InetMimeOptions options, out IntPtr parts, out int count);
        [DllImport(Library, CallingConvention = Cdecl)] public static extern int InetMimeDecodeHeader(byte[] value, out IntPtr decoded);
        [DllImport(Library, CallingConvention = Cdecl)] public static extern int InetMimeReadAddresses(byte[] value, out IntPtr addresses, out int count);
        [DllImport(Library, CallingConvention = Cdecl)] public static extern int InetPop3ParseMessageHeaderEx(byte[] header, byte[] name, int flags, out IntPtr value);
        [DllImport(Library, CallingConvention = Cdecl)] public static extern int InetGetErrorDetail(byte[] buffer, UIntPtr size);
    }
}
