// A small idiomatic layer over Native: sessions as IDisposable objects, failures as InetException,
// cancellation through CancellationToken, transfer progress through IProgress<long>.
using System;
using System.Collections.Generic;
using System.IO;
using System.Runtime.ExceptionServices;
using System.Runtime.InteropServices;
using System.Text;
using System.Threading;

namespace Inetcall
{
    /// <summary>A failed call: the library's code (negative), its message and the thread's detail.</summary>
    public class InetException : Exception
    {
        public int Code { get; }
        public string Detail { get; }
        public InetException(int code, string detail)
            : base(Library.ErrorMessage(code) + " (" + code + ")" + (string.IsNullOrEmpty(detail) ? "" : ": " + detail))
        {
            Code = code;
            Detail = detail ?? "";
        }
        public bool IsTimeout => Code == -3 || Code == -24 || Code == -25;
        public bool IsCancelled => Code == -43;
        public bool IsLoginRefused => Code == -42;
        public bool IsTls => Code <= -35 && Code >= -41;
    }

    public enum TlsMode { None = 0, Explicit = 1, Implicit = 2 }

    /// <summary>How a session connects; every member has the library's default.</summary>
    public class ConnectOptions
    {
        public int Port { get; set; }
        public TimeSpan? Timeout { get; set; }
        public TlsMode Tls { get; set; }
        public string CaFile { get; set; }
        public string ServerName { get; set; }
        public bool VerifyCertificate { get; set; } = true;
        public bool ClearData { get; set; }
        public bool AllowClearLogin { get; set; }
        public int Family { get; set; }
        public bool TrustPasvAddress { get; set; }
        /// <summary>Each control line (direction 0 sent, 1 received, 2 a note), secrets masked.</summary>
        public Action<int, string> Trace { get; set; }
    }

    /// <summary>The library's text and memory conventions.</summary>
    public static class Library
    {
        public static string ErrorMessage(int code) => Marshal.PtrToStringAnsi(Native.InetGetErrorMessage(code));

        public static string Detail()
        {
            var buffer = new byte[4096];
            int length = Native.InetGetErrorDetail(buffer, (UIntPtr)buffer.Length);
            if (length >= buffer.Length)
            {
                buffer = new byte[length + 1];
                Native.InetGetErrorDetail(buffer, (UIntPtr)buffer.Length);
            }
            return Utf8(buffer);
        }

        // An exception a trace delegate threw: kept (the first of a call) until the call returns, on
        // the calling thread, where the library runs the delegate.
        [ThreadStatic] static ExceptionDispatchInfo kept;

        internal static void Keep(Exception error) { if (kept == null) kept = ExceptionDispatchInfo.Capture(error); }
        internal static void Drop() { kept = null; }

        /// <summary>Throws the error of a negative result; reads the detail at once, on this thread.
        /// Before it, an exception a trace delegate threw during the call.</summary>
        public static int Check(int code)
        {
            InetException failure = code < 0 ? new InetException(code, Detail()) : null;
            ExceptionDispatchInfo raised = kept;
            kept = null;
            raised?.Throw();
            if (failure != null) throw failure;
            return code;
        }

        /// <summary>A text or name the library reads up to its NUL: one inside it is refused, since the
        /// library would read only the part before it.</summary>
        internal static string Whole(string text)
        {
            if (text != null && text.IndexOf('\0') >= 0) throw new ArgumentException("the text holds a NUL character");
            return text;
        }

        internal static byte[] Bytes(string text)
        {
            if (Whole(text) == null) return null;
            var bytes = new byte[Encoding.UTF8.GetByteCount(text) + 1];
            Encoding.UTF8.GetBytes(text, 0, text.Length, bytes, 0);
            return bytes;
        }

        internal static string Utf8(byte[] buffer, int length = -1)
        {
            if (length < 0) { length = Array.IndexOf(buffer, (byte)0); if (length < 0) length = buffer.Length; }
            return Encoding.UTF8.GetString(buffer, 0, length);
        }

        internal static string Utf8(IntPtr text)
        {
            if (text == IntPtr.Zero) return null;
            int length = 0;
            while (Marshal.ReadByte(text, length) != 0) ++length;
            var bytes = new byte[length];
            Marshal.Copy(text, bytes, 0, length);
            return Encoding.UTF8.GetString(bytes);
        }

        /// <summary>A string block of the library as text (null for null), freed.</summary>
        internal static string Take(IntPtr block)
        {
            try { return Utf8(block); } finally { Native.InetFreeMemory(block); }
        }

        internal static List<string> TakeList(IntPtr array, int count)
        {
            var list = new List<string>(count);
            try
            {
                for (int i = 0; i < count; ++i) list.Add(Take(Marshal.ReadIntPtr(array, i * IntPtr.Size)));
            }
            finally { Native.InetFreeMemory(array); }
            return list;
        }

        internal static int Milliseconds(TimeSpan? timeout, int none)
        {
            if (timeout == null) return none;
            double ms = timeout.Value.TotalMilliseconds;
            if (ms < 0) throw new ArgumentOutOfRangeException(nameof(timeout));
            return ms >= int.MaxValue ? int.MaxValue : Math.Max(1, (int)ms);
        }

        /// <summary>The addresses of a host name, in the resolver's order (family 0, 4 or 6).</summary>
        public static List<string> Resolve(string host, int family = 0)
        {
            Check(Native.InetResolveHostnameEx(Whole(host), family, out IntPtr array, out int count));
            return TakeList(array, count);
        }

        public static bool Ping(string host, TimeSpan timeout)
        {
            Check(Native.InetPing(Whole(host), out int reachable, Milliseconds(timeout, 5000)));
            return reachable != 0;
        }

        public static void OpenBrowser(string url) => Check(Native.InetLaunchDefaultWebBrowser(Whole(url)));

        /// <summary>One field's value of a header block, or null when it has none.</summary>
        public static string ParseHeader(string header, string name)
        {
            Check(Native.InetPop3ParseMessageHeader(Bytes(header), Bytes(name), out IntPtr value));
            return Take(value);
        }
    }

    /// <summary>Unmanaged copies of texts (UTF-8) kept until disposed, and the options block.</summary>
    internal sealed class Pinned : IDisposable
    {
        readonly List<IntPtr> blocks = new List<IntPtr>();
        readonly List<GCHandle> handles = new List<GCHandle>();
        public InetTraceCallback Trace;

        public IntPtr Text(string text)
        {
            if (text == null) return IntPtr.Zero;
            byte[] bytes = Library.Bytes(text);
            return Bytes(bytes, bytes.Length);
        }

        /// <summary>A path as the system's narrow string (the ANSI code page on Windows, UTF-8 elsewhere).</summary>
        public IntPtr Name(string path)
        {
            if (Library.Whole(path) == null) return IntPtr.Zero;
            IntPtr block = Marshal.StringToHGlobalAnsi(path);
            blocks.Add(block);
            return block;
        }

        public IntPtr Bytes(byte[] bytes, int length)
        {
            IntPtr block = Marshal.AllocHGlobal(Math.Max(1, length));
            if (length > 0) Marshal.Copy(bytes, 0, block, length);
            blocks.Add(block);
            return block;
        }

        public IntPtr Pin(object value)
        {
            var handle = GCHandle.Alloc(value, GCHandleType.Pinned);
            handles.Add(handle);
            return handle.AddrOfPinnedObject();
        }

        public InetOptions Options(ConnectOptions options)
        {
            options = options ?? new ConnectOptions();
            var block = new InetOptions
            {
                size = (UIntPtr)Marshal.SizeOf(typeof(InetOptions)),
                port = options.Port,
                timeoutMs = Library.Milliseconds(options.Timeout, 0),
                tls = (int)options.Tls,
                tlsFlags = (options.VerifyCertificate ? 0 : 0x1) | (options.ClearData ? 0x2 : 0) | (options.AllowClearLogin ? 0x4 : 0),
                caFile = Name(options.CaFile),
                serverName = Text(options.ServerName),
                family = options.Family,
                ftpFlags = options.TrustPasvAddress ? 0x1 : 0,
            };
            if (options.Trace != null)
            {
                Action<int, string> trace = options.Trace;
                Trace = (context, direction, line, length) =>
                {
                    try
                    {
                        var bytes = new byte[(int)length];
                        Marshal.Copy(line, bytes, 0, bytes.Length);
                        trace(direction, Encoding.UTF8.GetString(bytes));
                    }
                    catch (Exception error) { Library.Keep(error); } // nothing may cross into the library
                };
                block.trace = Marshal.GetFunctionPointerForDelegate(Trace);
            }
            return block;
        }

        public void Dispose()
        {
            foreach (IntPtr block in blocks) Marshal.FreeHGlobal(block);
            foreach (GCHandle handle in handles) handle.Free();
            blocks.Clear();
            handles.Clear();
        }
    }

    public enum FtpEntryKind { Other = 0, File = 1, Folder = 2, Link = 3 }

    /// <summary>One entry of a remote folder; Mode, Size and Modified are null when the server does not say.</summary>
    public sealed class FtpEntry
    {
        public string Name { get; internal set; }
        public FtpEntryKind Kind { get; internal set; }
        public int? Mode { get; internal set; }
        public long? Size { get; internal set; }
        public DateTimeOffset? Modified { get; internal set; }
    }

    /// <summary>Runs a blocking call with a cancellation token: a cancel calls the session's cancel export.</summary>
    internal static class Cancellation
    {
        public static int Run(CancellationToken token, Func<int> cancel, Func<int> call)
        {
            if (!token.CanBeCanceled) return call();
            token.ThrowIfCancellationRequested();
            using (token.Register(() => cancel()))
            {
                int code = call();
                if (code == -43 && token.IsCancellationRequested) throw new OperationCanceledException(token);
                return code;
            }
        }
    }

    /// <summary>An FTP or FTPS session (passive mode unless told otherwise).</summary>
    public sealed class FtpSession : IDisposable
    {
        int handle = -1;
        Pinned pinned = new Pinned();

        public FtpSession(string host, string user, string password, ConnectOptions options = null, bool passive = true)
        {
            InetOptions block;
            byte[] userText, passwordText;
            try
            {
                block = pinned.Options(options);
                Library.Whole(host);
                userText = Library.Bytes(user);
                passwordText = Library.Bytes(password);
            }
            catch { pinned.Dispose(); throw; }
            int result = Native.InetFTPOpen(host, userText, passwordText, ref block);
            if (result < 0) { try { Library.Check(result); } finally { pinned.Dispose(); } }
            handle = result;
            // A trace delegate that threw during the open: the session is closed again.
            try { Library.Check(passive ? Native.InetFTPSetPassiveMode(handle, 1) : 0); }
            catch { Dispose(); throw; }
        }

        public int Handle => handle;

        int Session => handle >= 0 ? handle : throw new ObjectDisposedException(nameof(FtpSession));

        public void Dispose()
        {
            if (handle < 0) return;
            int closing = handle;
            handle = -1;
            Native.InetFTPClose(closing);
            Library.Drop();  // what the trace threw during QUIT: a close does not fail
            pinned.Dispose();
        }

        public void Cancel() { if (handle >= 0) Native.InetFTPCancel(handle); }
        public void SetPassive(bool passive) => Library.Check(Native.InetFTPSetPassiveMode(Session, passive ? 1 : 0));

        public string CurrentDirectory
        {
            get
            {
                var buffer = new byte[4096];
                Library.Check(Native.InetFTPGetDir(Session, buffer, (UIntPtr)buffer.Length));
                return Library.Utf8(buffer);
            }
        }

        public void ChangeDirectory(string path) => Library.Check(Native.InetFTPChangeDir(Session, Library.Whole(path)));
        public void MakeDirectory(string path) => Library.Check(Native.InetFTPMakeDir(Session, Library.Whole(path)));
        public void RemoveDirectory(string path) => Library.Check(Native.InetFTPRemoveDir(Session, Library.Whole(path)));
        public void Delete(string name) => Library.Check(Native.InetFTPDelete(Session, Library.Whole(name)));
        public void Rename(string from, string to) => Library.Check(Native.InetFTPRename(Session, Library.Whole(from), Library.Whole(to)));

        public long GetSize(string name)
        {
            Library.Check(Native.InetFTPGetFileSize(Session, Library.Whole(name), out long size));
            return size;
        }

        public DateTimeOffset GetModified(string name)
        {
            Library.Check(Native.InetFTPGetFileTime(Session, Library.Whole(name), out long seconds));
            return DateTimeOffset.FromUnixTimeSeconds(seconds);
        }

        public List<string> ListNames()
        {
            Library.Check(Native.InetFTPGetDirList(Session, out IntPtr array, out int count));
            return Library.TakeList(array, count);
        }

        public List<FtpEntry> ListEntries(string path = null)
        {
            Library.Check(Native.InetFTPListEntries(Session, Library.Whole(path), out IntPtr array, out int count));
            var list = new List<FtpEntry>(count);
            try
            {
                int size = Marshal.SizeOf(typeof(InetFTPEntry));
                for (int i = 0; i < count; ++i)
                {
                    var entry = (InetFTPEntry)Marshal.PtrToStructure(array + i * size, typeof(InetFTPEntry));
                    list.Add(new FtpEntry
                    {
                        Name = Library.Utf8(entry.name),
                        Kind = (FtpEntryKind)entry.kind,
                        Mode = entry.mode < 0 ? (int?)null : entry.mode,
                        Size = entry.size < 0 ? (long?)null : entry.size,
                        Modified = entry.modified < 0 ? (DateTimeOffset?)null : DateTimeOffset.FromUnixTimeSeconds(entry.modified),
                    });
                }
            }
            finally { Native.InetFreeMemory(array); }
            return list;
        }

        delegate int Transfer(int handle, string local, string remote, int type, ref InetTransfer transfer);

        int Move(Transfer call, string local, string remote, bool binary, long offset, IProgress<long> progress,
                 CancellationToken token)
        {
            int session = Session;
            Library.Whole(local);
            Library.Whole(remote);
            Exception raised = null;
            InetProgressCallback callback = (context, done, total) =>
            {
                try { progress?.Report(done); return 0; }
                catch (Exception error) { raised = error; return 1; } // nothing may cross into the library
            };
            var block = new InetTransfer
            {
                size = (UIntPtr)Marshal.SizeOf(typeof(InetTransfer)),
                offset = offset,
                progress = progress != null ? Marshal.GetFunctionPointerForDelegate(callback) : IntPtr.Zero,
            };
            int result = Cancellation.Run(token, () => Native.InetFTPCancel(session),
                                    () => call(session, local, remote, binary ? 2 : 1, ref block));
            GC.KeepAlive(callback);
            if (raised != null) { Library.Drop(); throw raised; }
            return Library.Check(result);
        }

        /// <summary>Downloads remote into local; offset -1 continues after what local holds.</summary>
        public void Retrieve(string remote, string local, bool binary = true, long offset = 0,
                             IProgress<long> progress = null, CancellationToken token = default(CancellationToken))
            => Move(Native.InetFTPRetrieveFileEx, local, remote, binary, offset, progress, token);

        /// <summary>Uploads local as remote; offset -1 continues after what remote holds.</summary>
        public void Store(string local, string remote, bool binary = true, long offset = 0,
                          IProgress<long> progress = null, CancellationToken token = default(CancellationToken))
            => Move(Native.InetFTPSendFileEx, local, remote, binary, offset, progress, token);

        /// <summary>Sends one command line; with receive, its data comes back in data.</summary>
        public int Command(string line, out string reply, bool receive, out byte[] data)
        {
            var text = new byte[8192];
            var received = new MemoryStream();
            int failure = 0;
            FtpDataCallback callback = (session, code) =>
            {
                if (code != 125 && code != 150) return code;
                var chunk = new byte[65536];
                for (;;)
                {
                    long got = Native.InetFTPReceiveData(session, chunk, chunk.Length);
                    if (got < 0) { failure = (int)got; return failure; }
                    if (got == 0) return 0;
                    received.Write(chunk, 0, (int)got);
                }
            };
            int result = Native.InetFTPCommand(Session, Library.Whole(line), text, (UIntPtr)text.Length, receive ? callback : null);
            GC.KeepAlive(callback);
            Library.Check(failure != 0 ? failure : result);
            reply = Library.Utf8(text);
            data = receive ? received.ToArray() : null;
            return result;
        }

        /// <summary>Sends one command line and its data (e.g. STOR name).</summary>
        public int CommandSend(string line, byte[] payload, out string reply)
        {
            var text = new byte[8192];
            int failure = 0;
            FtpDataCallback callback = (session, code) =>
            {
                if (code != 125 && code != 150) return code;
                if (payload.Length == 0) return 0;
                int sent = Native.InetFTPSendData(session, payload, (UIntPtr)payload.Length);
                if (sent < 0) { failure = sent; return sent; }
                return 0;
            };
            if (payload == null) throw new ArgumentNullException(nameof(payload));
            int result = Native.InetFTPCommand(Session, Library.Whole(line), text, (UIntPtr)text.Length, callback);
            GC.KeepAlive(callback);
            Library.Check(failure != 0 ? failure : result);
            reply = Library.Utf8(text);
            return result;
        }
    }

    /// <summary>The fields of one message: From, To, Cc, Subject (null when it lacks one) and the body.</summary>
    public sealed class MessageInfo
    {
        public string From, To, Cc, Subject, Body;
    }

    /// <summary>A POP3 session; messages are numbered from 0.</summary>
    public sealed class Pop3Session : IDisposable
    {
        int handle = -1;
        Pinned pinned = new Pinned();

        public Pop3Session(string host, string user, string password, ConnectOptions options = null)
        {
            InetOptions block;
            byte[] userText, passwordText;
            try
            {
                block = pinned.Options(options);
                Library.Whole(host);
                userText = Library.Bytes(user);
                passwordText = Library.Bytes(password);
            }
            catch { pinned.Dispose(); throw; }
            int result = Native.InetPop3OpenEx(host, userText, passwordText, ref block, out int opened);
            if (result < 0) { try { Library.Check(result); } finally { pinned.Dispose(); } }
            handle = opened;
            try { Library.Check(0); }  // a trace delegate that threw during the open
            catch { Dispose(); throw; }
        }

        int Session => handle >= 0 ? handle : throw new ObjectDisposedException(nameof(Pop3Session));

        /// <summary>Ends the session with QUIT: the messages marked for deletion go now.</summary>
        public void Dispose()
        {
            if (handle < 0) return;
            int closing = handle;
            handle = -1;
            Native.InetPop3Close(closing);
            Library.Drop();
            pinned.Dispose();
        }

        public void Cancel() { if (handle >= 0) Native.InetPop3Cancel(handle); }

        public int Count
        {
            get { Library.Check(Native.InetPop3GetNumMessages(Session, out int count)); return count; }
        }

        public int GetSize(int index)
        {
            Library.Check(Native.InetPop3GetMessageSize(Session, index, out int size));
            return size;
        }

        public void Delete(int index) => Library.Check(Native.InetPop3DeleteMessage(Session, index));

        /// <summary>The header block and the body (lines: -1 all, 0 none).</summary>
        public void Retrieve(int index, int lines, out string header, out string body,
                             CancellationToken token = default(CancellationToken))
        {
            int session = Session;
            IntPtr h = IntPtr.Zero, b = IntPtr.Zero;
            int result = Cancellation.Run(token, () => Native.InetPop3Cancel(session),
                                    () => Native.InetPop3GetMessage(session, index, lines, out h, out b));
            header = Library.Take(h);
            body = Library.Take(b);
            Library.Check(result);
        }

        public MessageInfo GetInfo(int index, int lines = 0)
        {
            int result = Native.InetPop3GetMessageInfo(Session, index, lines, out IntPtr from, out IntPtr to,
                                                       out IntPtr cc, out IntPtr subject, out IntPtr body);
            var info = new MessageInfo
            {
                From = Library.Take(from), To = Library.Take(to), Cc = Library.Take(cc),
                Subject = Library.Take(subject), Body = Library.Take(body),
            };
            Library.Check(result);
            return info;
        }
    }

    /// <summary>A Telnet session: a plain line client that refuses every option.</summary>
    public sealed class TelnetSession : IDisposable
    {
        int handle = -1;

        /// <summary>The default time-out of each call (null: no limit).</summary>
        public TimeSpan? Timeout { get; set; }

        public TelnetSession(string host, int port = 23, TimeSpan? timeout = null, ConnectOptions options = null)
        {
            using (var pinned = new Pinned())
            {
                InetOptions block = pinned.Options(options);
                if (block.port == 0) block.port = port;
                handle = Library.Check(Native.InetTelnetOpenEx(Library.Whole(host), ref block));
            }
            Timeout = timeout;
        }

        int Session => handle >= 0 ? handle : throw new ObjectDisposedException(nameof(TelnetSession));
        int Wait(TimeSpan? timeout) => Library.Milliseconds(timeout ?? Timeout, -1);

        public void Dispose()
        {
            if (handle < 0) return;
            Native.InetTelnetClose(handle);
            handle = -1;
        }

        public void Cancel() { if (handle >= 0) Native.InetTelnetCancel(handle); }

        /// <summary>Sends text (UTF-8) and the line end; the number of bytes that went out. An empty
        /// text sends the line end alone (Enter).</summary>
        public long Write(string text, string lineEnd = "\r\n", TimeSpan? timeout = null,
                          CancellationToken token = default(CancellationToken))
        {
            if (text == null) throw new ArgumentNullException(nameof(text));
            byte[] data = Library.Bytes(text), end = Library.Bytes(lineEnd);
            if (data.Length == 1 && end == null) return 0;
            int session = Session;
            ulong written = 0;
            // Length -1 reads the data as a NUL-terminated string: an empty one sends the line end
            // alone, where a length of 0 is refused.
            long length = data.Length == 1 ? -1 : data.Length - 1;
            Library.Check(Cancellation.Run(token, () => Native.InetTelnetCancel(session), () =>
                Native.InetTelnetWrite(session, data, end, length, out written, Wait(timeout))));
            return (long)written;
        }

        /// <summary>The data up to and with pattern (at most limit bytes).</summary>
        public string ReadUntil(string pattern, TimeSpan? timeout = null, int limit = 1 << 20,
                                CancellationToken token = default(CancellationToken))
        {
            var buffer = new byte[limit + 1];
            int session = Session;
            Library.Check(Cancellation.Run(token, () => Native.InetTelnetCancel(session), () =>
                Native.InetTelnetReadUntil(session, buffer, (ulong)buffer.Length, Library.Bytes(pattern), Wait(timeout))));
            return Library.Utf8(buffer);
        }

        /// <summary>Up to size bytes, once size came or the time-out ran out.</summary>
        public byte[] Read(int size, TimeSpan? timeout = null)
        {
            var buffer = new byte[size + 1];
            Library.Check(Native.InetTelnetRead(Session, buffer, size, out ulong got, Wait(timeout)));
            var data = new byte[(int)got];
            Array.Copy(buffer, data, data.Length);
            return data;
        }

        /// <summary>For each (wait text, reply or null) pair: wait, then send the reply and lineEnd. The transcript.</summary>
        public string RunScript(IList<KeyValuePair<string, string>> pairs, string lineEnd = "\r\n",
                                TimeSpan? timeout = null, int transcriptSize = 1 << 16,
                                CancellationToken token = default(CancellationToken))
        {
            using (var pinned = new Pinned())
            {
                var script = new IntPtr[Math.Max(1, pairs.Count * 2)];
                for (int i = 0; i < pairs.Count; ++i)
                {
                    script[2 * i] = pinned.Text(pairs[i].Key);
                    script[2 * i + 1] = pinned.Text(pairs[i].Value);
                }
                var transcript = new byte[transcriptSize];
                int session = Session;
                Library.Check(Cancellation.Run(token, () => Native.InetTelnetCancel(session), () =>
                    Native.InetTelnetRunScript(session, script, Library.Bytes(lineEnd), pairs.Count, transcript,
                                               (ulong)transcript.Length, Wait(timeout))));
                return Library.Utf8(transcript);
            }
        }
    }

    /// <summary>One attachment: a file, or bytes with their name.</summary>
    public sealed class Attachment
    {
        public string Path, Name, ContentType;
        public byte[] Data;
        public static Attachment FromFile(string path) => new Attachment { Path = path };
        public static Attachment FromBytes(string name, byte[] data, string contentType = null)
            => new Attachment { Name = name, Data = data, ContentType = contentType };
    }

    /// <summary>A mail with the second version's fields; the lists are comma-separated.</summary>
    public sealed class MailMessage
    {
        public string Server, Sender, Recipients, Subject = "", Body = "";
        public string Cc, Bcc, ReplyTo, Html, Charset, User, Password;
        public List<string> Headers = new List<string>();
        public List<Attachment> Attachments = new List<Attachment>();
        /// <summary>Send to the recipients the server accepts (Send returns how many it refused).</summary>
        public bool DeliverToAccepted;
        /// <summary>Each RCPT's answer: the address, the reply code, the reply.</summary>
        public Action<string, int, string> RecipientResult;
    }

    public static class Mail
    {
        /// <summary>Sends one mail: 0, or with DeliverToAccepted the number of recipients refused.</summary>
        public static int Send(MailMessage message, ConnectOptions options = null)
        {
            using (var pinned = new Pinned())
            {
                InetOptions block = pinned.Options(options);
                var parts = new InetAttachment[Math.Max(1, message.Attachments.Count)];
                for (int i = 0; i < message.Attachments.Count; ++i)
                {
                    Attachment a = message.Attachments[i];
                    parts[i] = new InetAttachment { name = pinned.Text(a.Name), contentType = pinned.Text(a.ContentType) };
                    if (a.Data != null)
                    {
                        parts[i].data = pinned.Bytes(a.Data, a.Data.Length);
                        parts[i].size = (UIntPtr)a.Data.Length;
                    }
                    else
                    {
                        parts[i].path = pinned.Name(a.Path);
                    }
                }
                var headers = new IntPtr[message.Headers.Count + 1];
                for (int i = 0; i < message.Headers.Count; ++i) headers[i] = pinned.Text(message.Headers[i]);
                Exception raised = null;
                InetRecipientCallback heard = (context, address, code, reply) =>
                {
                    try { message.RecipientResult(Library.Utf8(address), code, Library.Utf8(reply)); }
                    catch (Exception error) { raised = raised ?? error; }
                };
                var mail = new InetMail
                {
                    size = (UIntPtr)Marshal.SizeOf(typeof(InetMail)),
                    server = pinned.Text(message.Server), sender = pinned.Text(message.Sender),
                    recipients = pinned.Text(message.Recipients), subject = pinned.Text(message.Subject ?? ""),
                    body = pinned.Text(message.Body ?? ""), user = pinned.Text(message.User),
                    password = pinned.Text(message.Password), cc = pinned.Text(message.Cc), bcc = pinned.Text(message.Bcc),
                    replyTo = pinned.Text(message.ReplyTo), html = pinned.Text(message.Html),
                    headers = message.Headers.Count > 0 ? pinned.Pin(headers) : IntPtr.Zero,
                    flags = message.DeliverToAccepted ? 1 : 0,
                    recipientResult = message.RecipientResult != null ? Marshal.GetFunctionPointerForDelegate(heard) : IntPtr.Zero,
                    parts = message.Attachments.Count > 0 ? pinned.Pin(parts) : IntPtr.Zero,
                    partCount = message.Attachments.Count,
                    charset = pinned.Text(message.Charset),
                };
                int result = Native.InetSendMailEx(ref mail, ref block);
                GC.KeepAlive(heard);
                GC.KeepAlive(pinned.Trace);
                if (raised != null) { Library.Drop(); throw raised; }
                return Library.Check(result);
            }
        }
    }
}
