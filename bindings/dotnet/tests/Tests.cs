// The .NET library against the tests' real servers (FTP and FTPS, submission with STARTTLS, POP3S,
// Telnet), each test skipped when its server's settings are not in the environment.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Net;
using System.Net.Sockets;
using System.Runtime.InteropServices;
using System.Text;
using System.Threading;
using Inetcall;

static class Tests
{
    static int failures, ran, skipped;

    class Skip : Exception { public Skip(string why) : base(why) { } }

    static string Env(string name) => Environment.GetEnvironmentVariable(name) ?? throw new Skip(name + " is not set");

    static void Check(bool condition, string what) { if (!condition) throw new Exception("check failed: " + what); }

    static InetException Throws(Action call)
    {
        try { call(); } catch (InetException error) { return error; }
        throw new Exception("no InetException");
    }

    static string[] only = new string[0];

    static void Run(string name, Action test)
    {
        if (only.Length > 0 && Array.IndexOf(only, name) < 0) return;
        try { test(); ++ran; Console.WriteLine("ok   " + name); }
        catch (Skip why) { ++skipped; Console.WriteLine("skip " + name + ": " + why.Message); }
        catch (Exception error) { ++failures; Console.WriteLine("FAIL " + name + ": " + error); }
    }

    class Recorder : IProgress<long> { public List<long> Seen = new List<long>(); public void Report(long done) => Seen.Add(done); }

    static void Ftp(bool tls)
    {
        string host = Env("INETCALL_FTP_HOST"), home = Env("INETCALL_FTP_HOME");
        var options = new ConnectOptions { Port = int.Parse(Env("INETCALL_FTP_PORT")), Timeout = TimeSpan.FromSeconds(10) };
        var lines = new List<string>();
        options.Trace = (direction, line) => lines.Add(direction + " " + line);
        if (tls)
        {
            options.Port = int.Parse(Env("INETCALL_FTPS_PORT"));
            options.Tls = TlsMode.Explicit;
            options.CaFile = Env("INETCALL_TLS_CA");
        }
        string folder = "cs-" + Guid.NewGuid().ToString("N").Substring(0, 8);
        string local = Path.GetTempFileName(), back = local + ".back";
        var data = new byte[200000];
        new Random(7).NextBytes(data);
        File.WriteAllBytes(local, data);
        var progress = new Recorder();
        try
        {
            using (var ftp = new FtpSession(host, Env("INETCALL_FTP_USER"), Env("INETCALL_FTP_PASSWORD"), options))
            {
                ftp.MakeDirectory(folder);
                ftp.ChangeDirectory(folder);
                Check(ftp.CurrentDirectory.EndsWith("/" + folder), "the current directory");
                ftp.Store(local, "up.bin", progress: progress);
                Check(ftp.GetSize("up.bin") == data.Length, "SIZE");
                Check(Math.Abs((ftp.GetModified("up.bin") - DateTimeOffset.UtcNow).TotalMinutes) < 5, "MDTM");
                FtpEntry entry = ftp.ListEntries().Single(e => e.Name == "up.bin");
                Check(entry.Kind == FtpEntryKind.File && entry.Size == data.Length && entry.Modified != null, "the entry");
                Check(ftp.ListNames().Contains("up.bin"), "NLST");
                ftp.Retrieve("up.bin", back);
                Check(File.ReadAllBytes(back).SequenceEqual(data), "the file came back byte for byte");
                Check(ftp.Command("NOOP", out string reply, false, out byte[] none) == 200 && reply.StartsWith("200"), "NOOP");
                ftp.CommandSend("STOR raw.bin", new byte[] { 1, 2, 3 }, out reply);
                ftp.Command("RETR raw.bin", out reply, true, out byte[] raw);
                Check(raw.SequenceEqual(new byte[] { 1, 2, 3 }), "the raw command's data");
                ftp.Rename("raw.bin", "gone.bin");
                ftp.Delete("gone.bin");
                InetException missing = Throws(() => ftp.GetSize("gone.bin"));
                Check(missing.Code == -13 && missing.Detail.Contains("SIZE"), "the missing file's error: " + missing.Message);
                ftp.Delete("up.bin");
                ftp.ChangeDirectory("..");
                ftp.RemoveDirectory(folder);
            }
            Check(progress.Seen.Count > 0 && progress.Seen.Last() == data.Length, "the progress reports");
            Check(lines.Contains("0 PASS ****"), "the trace masks the password");
            if (tls) Check(lines.Any(line => line.StartsWith("2 TLS")), "the trace's TLS note");
        }
        finally
        {
            File.Delete(local);
            File.Delete(back);
            if (Directory.Exists(Path.Combine(home, folder))) Directory.Delete(Path.Combine(home, folder), true);
        }
    }

    static void FtpCancel()
    {
        string host = Env("INETCALL_FTP_HOST");
        var options = new ConnectOptions { Port = int.Parse(Env("INETCALL_FTP_PORT")), Timeout = TimeSpan.FromSeconds(10) };
        string user = Env("INETCALL_FTP_USER"), password = Env("INETCALL_FTP_PASSWORD");
        InetException refused = Throws(() => new FtpSession(host, user, password + "-wrong", options));
        Check(refused.IsLoginRefused && refused.Detail.Contains("PASS ****"), "the refused login: " + refused.Message);
        string local = Path.GetTempFileName();
        try
        {
            using (var ftp = new FtpSession(host, user, password, options))
            using (var source = new CancellationTokenSource())
            {
                // A cancelled token cancels before anything is sent, a cancel during the call ends it.
                source.Cancel();
                bool cancelled = false;
                try { ftp.Retrieve("none.bin", local, token: source.Token); }
                catch (OperationCanceledException) { cancelled = true; }
                Check(cancelled, "a cancelled token");
                Check(ftp.CurrentDirectory.Length > 0, "the session after the cancel");
            }
        }
        finally { File.Delete(local); }
    }

    static void MailAndMailbox()
    {
        string host = Env("INETCALL_SUBMIT_HOST"), maildir = Env("INETCALL_SUBMIT_MAILDIR"), ca = Env("INETCALL_TLS_CA");
        string marker = Guid.NewGuid().ToString("N");
        var heard = new List<int>();
        var message = new MailMessage
        {
            Server = host, Sender = "ann@example.test", Recipients = "bob@example.test, Carl <carl@example.test>",
            Subject = "Grüße " + marker, Body = "Hello.\n.A line with a period.\n", Bcc = "eve@example.test",
            User = Env("INETCALL_SUBMIT_USER"), Password = Env("INETCALL_SUBMIT_PASSWORD"),
            RecipientResult = (address, code, reply) => heard.Add(code),
        };
        message.Headers.Add("X-Marker: " + marker);
        message.Attachments.Add(Attachment.FromBytes("data.bin", new byte[] { 0, 1, 2, 255 }));
        var options = new ConnectOptions
        {
            Port = int.Parse(Env("INETCALL_SUBMIT_PORT")), Tls = TlsMode.Explicit, CaFile = ca, Timeout = TimeSpan.FromSeconds(10),
        };
        Check(Mail.Send(message, options) == 0, "the mail went");
        Check(heard.SequenceEqual(new[] { 250, 250, 250 }), "the recipients' answers");
        string delivered = Directory.GetFiles(Path.Combine(maildir, "new")).Select(File.ReadAllText).Single(t => t.Contains(marker));
        Check(delivered.Contains("X-Marker: " + marker) && !delivered.Contains("eve@example.test"), "the delivered header");
        Check(delivered.Contains("data.bin") && delivered.Contains("AAEC/w=="), "the attachment in base64");
        message.Password = "wrong";
        Check(Throws(() => Mail.Send(message, options)).IsLoginRefused, "a wrong password");

        string pop3 = Env("INETCALL_POP3_MAILDIR");
        foreach (string sub in new[] { "new", "cur", "tmp" })
            foreach (string file in Directory.GetFiles(Path.Combine(pop3, sub))) File.Delete(file);
        File.WriteAllText(Path.Combine(pop3, "new", "1000000001.cs.test"),
                          "From: Ann <ann@example.test>\r\nSubject: first\r\n\r\nHello\r\n.dotted\r\n");
        var pop3Options = new ConnectOptions
        {
            Port = int.Parse(Env("INETCALL_POP3S_PORT")), Tls = TlsMode.Implicit, CaFile = ca, Timeout = TimeSpan.FromSeconds(10),
        };
        using (var session = new Pop3Session(Env("INETCALL_POP3_HOST"), Env("INETCALL_POP3_USER"), Env("INETCALL_POP3_PASSWORD"), pop3Options))
        {
            Check(session.Count == 1, "one message");
            MessageInfo info = session.GetInfo(0);
            Check(info.From == "Ann <ann@example.test>" && info.Subject == "first" && info.Cc == null, "the fields");
            session.Retrieve(0, -1, out string header, out string body);
            Check(header.Contains("Subject: first") && body.Replace("\r\n", "\n") == "Hello\n.dotted\n", "the message");
            Check(Library.ParseHeader(header, "subject") == "first", "one field");
            Check(Throws(() => session.GetSize(1)).Code == -29, "a message beyond the last");
            session.Delete(0);
        }
        using (var session = new Pop3Session(Env("INETCALL_POP3_HOST"), Env("INETCALL_POP3_USER"), Env("INETCALL_POP3_PASSWORD"), pop3Options))
            Check(session.Count == 0, "the deleted message went at QUIT");
    }

    static void Telnet()
    {
        string host = Env("INETCALL_TELNET_HOST"), user = Env("INETCALL_TELNET_USER"), password = Env("INETCALL_TELNET_PASSWORD");
        string prompt = Env("INETCALL_TELNET_PROMPT");
        int port = int.Parse(Env("INETCALL_TELNET_PORT"));
        using (var telnet = new TelnetSession(host, port, TimeSpan.FromSeconds(5)))
        {
            Check(telnet.ReadUntil("login: ").EndsWith("login: "), "the login prompt");
            telnet.Write(user);
            telnet.ReadUntil("Password: ");
            telnet.Write(password);
            telnet.ReadUntil(prompt);
            telnet.Write("echo one two");
            Check(telnet.ReadUntil(prompt).Contains("one two\r\n"), "the echo");
            InetException late = Throws(() => telnet.ReadUntil("never sent", TimeSpan.FromMilliseconds(300)));
            Check(late.IsTimeout, "a wait that runs out: " + late.Message);
            using (var source = new CancellationTokenSource(300))
            {
                bool cancelled = false;
                try { telnet.ReadUntil("never sent", TimeSpan.FromSeconds(30), token: source.Token); }
                catch (OperationCanceledException) { cancelled = true; }
                Check(cancelled, "the token cancelled the read");
            }
        }
        using (var telnet = new TelnetSession(host, port, TimeSpan.FromSeconds(5)))
        {
            string transcript = telnet.RunScript(new[] {
                new KeyValuePair<string, string>("login: ", user), new KeyValuePair<string, string>("Password: ", password),
                new KeyValuePair<string, string>(prompt, "echo hello"), new KeyValuePair<string, string>(prompt, "exit") });
            Check(transcript.Contains("\r\nhello\r\n"), "the script's transcript");
        }
    }

    static void Offline()
    {
        Check(Library.ErrorMessage(-31) == "Host not found", "a message");
        Check(Library.Resolve("localhost").Contains("127.0.0.1"), "localhost");
        InetException unknown = Throws(() => Library.Resolve("nonexistent.invalid"));
        Check(unknown.Code == -31 && unknown.Detail.Contains("nonexistent.invalid"), "an unknown name: " + unknown.Message);
        Check(Throws(() => new TelnetSession("", 23)).Code == -1, "an empty host");
        Check(Library.ParseHeader("X: y\r\n", "Subject") == null, "a missing field");
        bool refused = false;
        try { Library.ParseHeader("A: b\0", "A"); } catch (ArgumentException) { refused = true; }
        Check(refused, "a NUL in a text");
    }

    static string Utf8At(IntPtr text)
    {
        if (text == IntPtr.Zero) return null;
        int length = 0;
        while (Marshal.ReadByte(text, length) != 0) ++length;
        var bytes = new byte[length];
        Marshal.Copy(text, bytes, 0, length);
        return Encoding.UTF8.GetString(bytes);
    }

    static byte[] Z(string text) => Encoding.UTF8.GetBytes(text + "\0");

    /// <summary>The reading exports through the declarations alone: the structures' layout as the library writes them.</summary>
    static void MimeNative()
    {
        byte[] message = Encoding.ASCII.GetBytes(
            "Subject: =?UTF-8?B?R3LDvMOfZQ==?=\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n" +
            "--b\r\nContent-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\ncaf=E9\r\n" +
            "--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename*=UTF-8''%C3%BC.bin\r\n" +
            "Content-ID: <id@x>\r\nContent-Transfer-Encoding: base64\r\n\r\nAAEC\r\n--b\r\n\r\nhalf");
        var options = new InetMimeOptions { size = (UIntPtr)Marshal.SizeOf<InetMimeOptions>(), maxParts = 10 };
        Check(Native.InetMimeParse(message, (UIntPtr)message.Length, ref options, out IntPtr block, out int count) == 0, "InetMimeParse");
        try
        {
            Check(count == 4, "four parts, not " + count);
            var parts = new InetMimePart[count];
            for (int i = 0; i < count; ++i)
                parts[i] = Marshal.PtrToStructure<InetMimePart>(block + i * Marshal.SizeOf<InetMimePart>());
            Check(parts[0].parent == -1 && Utf8At(parts[0].subtype) == "mixed" && parts[0].parameterCount == 1, "the message");
            Check(Utf8At(Marshal.ReadIntPtr(parts[0].parameters, IntPtr.Size)) == "b", "its boundary parameter");
            Check((parts[0].defects & 1) != 0, "the missing closing boundary flagged on the message: " + parts[0].defects);
            Check(parts[1].depth == 1 && Utf8At(parts[1].charset) == "iso-8859-1" && parts[1].size == 4, "the text part");
            Check(Utf8At(parts[1].text) == "café" && parts[1].textSize == 5, "its text in UTF-8");
            var data = new byte[parts[2].size];
            Marshal.Copy(parts[2].data, data, 0, data.Length);
            Check(data.SequenceEqual(new byte[] { 0, 1, 2 }) && parts[2].text == IntPtr.Zero, "the attachment's bytes");
            Check(Utf8At(parts[2].fileName) == "ü.bin" && Utf8At(parts[2].contentId) == "id@x" &&
                  Utf8At(parts[2].disposition) == "attachment" && parts[2].savedPath == IntPtr.Zero, "the attachment's fields");
            Check(parts[3].parent == 0 && (parts[3].defects & 0x20) == 0, "the last part: " + parts[3].defects);
        }
        finally { Native.InetFreeMemory(block); }
        options.size = (UIntPtr)8;
        Check(Native.InetMimeParse(message, (UIntPtr)message.Length, ref options, out block, out count) == -1 && block == IntPtr.Zero,
              "options too small for their first version");

        Check(Native.InetMimeDecodeHeader(Z("=?ISO-8859-1?Q?caf=E9?= =?UTF-8?B?IOKCrA==?="), out IntPtr decoded) == 0, "InetMimeDecodeHeader");
        try { Check(Utf8At(decoded) == "café €", "the decoded value: " + Utf8At(decoded)); } finally { Native.InetFreeMemory(decoded); }
        Check(Native.InetMimeReadAddresses(Z("\"B, C\" <b@x.test>, =?UTF-8?Q?=C3=BC?= <u@x.test>"), out IntPtr list, out count) == 0 && count == 2,
              "InetMimeReadAddresses");
        try
        {
            var second = Marshal.PtrToStructure<InetMailAddress>(list + Marshal.SizeOf<InetMailAddress>());
            var first = Marshal.PtrToStructure<InetMailAddress>(list);
            Check(Utf8At(first.name) == "B, C" && Utf8At(first.address) == "b@x.test" && Utf8At(second.name) == "ü", "the entries");
        }
        finally { Native.InetFreeMemory(list); }
        Check(Native.InetPop3ParseMessageHeaderEx(Z("Subject: =?UTF-8?B?R3LDvMOfZQ==?=\r\n"), Z("subject"), 1, out IntPtr value) == 0, "the Ex call");
        try { Check(Utf8At(value) == "Grüße", "the decoded field"); } finally { Native.InetFreeMemory(value); }
    }

    /// <summary>A one-connection server on loopback: runs script on its own thread and records what came.</summary>
    sealed class Peer
    {
        readonly TcpListener listener = new TcpListener(IPAddress.Loopback, 0);
        readonly Thread thread;
        public readonly MemoryStream Received = new MemoryStream();
        public int Port => ((IPEndPoint)listener.LocalEndpoint).Port;
        public string Text => Encoding.UTF8.GetString(Received.ToArray());

        public Peer(Action<Peer, NetworkStream> script)
        {
            listener.Start();
            thread = new Thread(() =>
            {
                using (TcpClient client = listener.AcceptTcpClient())
                using (NetworkStream stream = client.GetStream())
                {
                    client.ReceiveTimeout = 5000;
                    try { script(this, stream); } catch (IOException) { }
                }
            });
            thread.IsBackground = true;
            thread.Start();
        }

        /// <summary>One line as it came (its CR LF included), recorded; null at the end.</summary>
        public string Line(NetworkStream stream)
        {
            var line = new List<byte>();
            for (int b; (b = stream.ReadByte()) >= 0;)
            {
                Received.WriteByte((byte)b);
                line.Add((byte)b);
                if (b == '\n') return Encoding.UTF8.GetString(line.ToArray());
            }
            return null;
        }

        public void Take(NetworkStream stream, int count)
        {
            for (int b; count-- > 0 && (b = stream.ReadByte()) >= 0;) Received.WriteByte((byte)b);
        }

        public static void Send(NetworkStream stream, string text)
        {
            byte[] bytes = Encoding.UTF8.GetBytes(text);
            stream.Write(bytes, 0, bytes.Length);
        }

        public void Join() { thread.Join(10000); listener.Stop(); }
    }

    static void RefusesNul(Action call, string what)
    {
        try { call(); }
        catch (ArgumentException) { return; }
        throw new Exception("check failed: a NUL in " + what + " was not refused");
    }

    /// <summary>A NUL in any text or name is refused before anything goes: the library would read
    /// only the part before it (DELE victim for "victim\0.bak").</summary>
    static void NulRefused()
    {
        var peer = new Peer((self, stream) =>
        {
            Peer.Send(stream, "220 ready\r\n");
            for (string line; (line = self.Line(stream)) != null;)
            {
                string verb = line.Split(' ', '\r')[0];
                Peer.Send(stream, verb == "USER" ? "331 password\r\n" : verb == "PASS" ? "230 in\r\n" : verb == "QUIT" ? "221 bye\r\n" : "500 refused\r\n");
                if (verb == "QUIT") break;
            }
        });
        using (var ftp = new FtpSession("127.0.0.1", "u", "p", new ConnectOptions { Port = peer.Port, Timeout = TimeSpan.FromSeconds(5) }, false))
        {
            var calls = new Dictionary<string, Action>
            {
                ["Delete"] = () => ftp.Delete("victim\0.bak"),
                ["Rename"] = () => ftp.Rename("a", "b\0c"),
                ["ChangeDirectory"] = () => ftp.ChangeDirectory("dir\0"),
                ["MakeDirectory"] = () => ftp.MakeDirectory("dir\0"),
                ["RemoveDirectory"] = () => ftp.RemoveDirectory("dir\0"),
                ["GetSize"] = () => ftp.GetSize("victim\0"),
                ["GetModified"] = () => ftp.GetModified("victim\0"),
                ["ListEntries"] = () => ftp.ListEntries("dir\0"),
                ["Retrieve remote"] = () => ftp.Retrieve("remote\0", "/tmp/never-written"),
                ["Retrieve local"] = () => ftp.Retrieve("remote", "/tmp/local\0"),
                ["Store"] = () => ftp.Store("/tmp/local\0", "remote"),
                ["Command"] = () => ftp.Command("DELE victim\0.bak", out string reply, false, out byte[] data),
                ["CommandSend"] = () => ftp.CommandSend("STOR victim\0.bak", new byte[1], out string reply),
            };
            foreach (var call in calls) RefusesNul(call.Value, call.Key);
        }
        peer.Join();
        Check(peer.Text == "USER u\r\nPASS p\r\nQUIT\r\n", "nothing but the login went: " + peer.Text);
        var opens = new Dictionary<string, Action>
        {
            ["Resolve"] = () => Library.Resolve("local\0host"),
            ["Ping"] = () => Library.Ping("local\0host", TimeSpan.FromSeconds(1)),
            ["OpenBrowser"] = () => Library.OpenBrowser("http://a\0b"),
            ["FtpSession host"] = () => new FtpSession("127.0.0.1\0x", "u", "p"),
            ["FtpSession ca file"] = () => new FtpSession("127.0.0.1", "u", "p", new ConnectOptions { CaFile = "ca\0.pem" }),
            ["Pop3Session host"] = () => new Pop3Session("127.0.0.1\0x", "u", "p"),
            ["TelnetSession host"] = () => new TelnetSession("127.0.0.1\0x", 1),
            ["Mail body"] = () => Mail.Send(new MailMessage { Server = "127.0.0.1", Sender = "a@b.test", Recipients = "c@d.test", Body = "before\0after" }),
            ["Mail attachment path"] = () => Mail.Send(new MailMessage { Server = "127.0.0.1", Sender = "a@b.test", Recipients = "c@d.test",
                                                                          Attachments = { new Attachment { Path = "/tmp/a\0b" } } }),
        };
        foreach (var call in opens) RefusesNul(call.Value, call.Key);
    }

    class Raised : Exception { public Raised(string line) : base(line) { } }

    /// <summary>A trace delegate that throws: the exception comes out of the call it threw in (an
    /// open that threw is closed again), and the session goes on after a later call's.</summary>
    static void TraceThrows()
    {
        foreach (string throwOn in new[] { "1 230 in", "1 257 \"/home\"" })
        {
            var peer = new Peer((self, stream) =>
            {
                Peer.Send(stream, "220 ready\r\n");
                for (string line; (line = self.Line(stream)) != null;)
                {
                    string verb = line.Split(' ', '\r')[0];
                    Peer.Send(stream, verb == "USER" ? "331 password\r\n" : verb == "PASS" ? "230 in\r\n" : verb == "PWD" ? "257 \"/home\"\r\n" :
                              verb == "QUIT" ? "221 bye\r\n" : "500 refused\r\n");
                    if (verb == "QUIT") break;
                }
            });
            bool thrown = false;
            var options = new ConnectOptions
            {
                Port = peer.Port, Timeout = TimeSpan.FromSeconds(5),
                Trace = (direction, line) => { if (direction + " " + line == throwOn && !thrown) { thrown = true; throw new Raised(line); } },
            };
            FtpSession ftp = null;
            bool caught = false;
            try
            {
                ftp = new FtpSession("127.0.0.1", "u", "p", options, false);
                string ignored = ftp.CurrentDirectory;
            }
            catch (Raised) { caught = true; }
            Check(caught, "the trace's exception came out of the call: " + throwOn);
            if (ftp != null)
            {
                Check(ftp.CurrentDirectory == "/home", "the session goes on");
                ftp.Dispose();
            }
            peer.Join();
            Check(peer.Text.EndsWith("QUIT\r\n"), "the session was closed: " + peer.Text);
        }
    }

    /// <summary>Write("") sends the line end alone (Enter); Write(null) is an ArgumentNullException.</summary>
    static void TelnetWrite()
    {
        var peer = new Peer((self, stream) => self.Take(stream, 10));
        using (var telnet = new TelnetSession("127.0.0.1", peer.Port, TimeSpan.FromSeconds(5)))
        {
            Check(telnet.Write("") == 2, "an empty text sends the line end");
            Check(telnet.Write("", null) == 0, "an empty text without a line end sends nothing");
            Check(telnet.Write("ab", "\n") == 3, "text and line end");
            Check(telnet.Write("x\u00fc", "\r\n") == 5, "UTF-8 text");
            bool refused = false;
            try { telnet.Write(null); } catch (ArgumentNullException) { refused = true; }
            Check(refused, "Write(null) is an ArgumentNullException");
            RefusesNul(() => telnet.Write("a", "\r\0"), "the line end");
            RefusesNul(() => telnet.ReadUntil("a\0zz"), "the pattern");
        }
        peer.Join();
        Check(peer.Text == "\r\nab\nx\u00fc\r\n", "what went: " + peer.Text);
    }

    /// <summary>Runs every test, or the ones named on the command line.</summary>
    static int Main(string[] names)
    {
        only = names;
        Run("offline", Offline);
        Run("nul-refused", NulRefused);
        Run("mime-native", MimeNative);
        Run("telnet-write", TelnetWrite);
        Run("trace-throws", TraceThrows);
        Run("ftp", () => Ftp(false));
        Run("ftps", () => Ftp(true));
        Run("ftp-cancel", FtpCancel);
        Run("mail-and-mailbox", MailAndMailbox);
        Run("telnet", Telnet);
        Console.WriteLine(ran + " passed, " + skipped + " skipped, " + failures + " failed");
        return failures == 0 ? 0 : 1;
    }
}
