// The guide's program in C#: an FTP transfer, a mail, a mailbox read and a Telnet script. Its
// settings come from the environment, as tests/servers/run.sh exports them; a part whose server is
// not named is left out.
using System;
using System.Collections.Generic;
using System.IO;
using Inetcall;

static class Tour
{
    static string Env(string name) => Environment.GetEnvironmentVariable(name);

    static void Transfer(string host, int port, string user, string password)
    {
        File.WriteAllText("tour.txt", "a file that goes up and comes back\n");
        var options = new ConnectOptions { Port = port, Timeout = TimeSpan.FromSeconds(10) };
        using (var ftp = new FtpSession(host, user, password, options))
        {
            ftp.Store("tour.txt", "tour.txt");
            ftp.Retrieve("tour.txt", "tour-back.txt");
            ftp.Delete("tour.txt");
            Console.WriteLine("FTP: tour.txt went up to " + ftp.CurrentDirectory + " and came back as tour-back.txt");
        }
    }

    static void SendMail(string server, string domain)
    {
        var message = new MailMessage
        {
            Server = server, Sender = "tour@" + domain, Recipients = "inetcall@" + domain,
            Subject = "A tour of inetcall", Body = "Hello.\n.A line with a period.\n",
        };
        message.Attachments.Add(Attachment.FromFile("tour.txt"));
        Mail.Send(message);
        Console.WriteLine("SMTP: a mail with tour.txt attached went to " + message.Recipients);
    }

    static void ReadMailbox(string server, string user, string password)
    {
        using (var pop3 = new Pop3Session(server, user, password))
            for (int i = 0, count = pop3.Count; i < count; ++i)
            {
                MessageInfo info = pop3.GetInfo(i);
                Console.WriteLine("POP3: message " + (i + 1) + " from " + (info.From ?? "?") + ": " + info.Subject);
            }
    }

    static void Dialogue(string host, int port, string user, string password, string prompt)
    {
        using (var telnet = new TelnetSession(host, port, TimeSpan.FromSeconds(5)))
        {
            string transcript = telnet.RunScript(new[] {
                new KeyValuePair<string, string>("login: ", user), new KeyValuePair<string, string>("Password: ", password),
                new KeyValuePair<string, string>(prompt, "echo hello"), new KeyValuePair<string, string>(prompt, "exit") });
            // The transcript holds both sides; the password is in it, so do not print it as it is.
            Console.WriteLine("Telnet: the script ran; the transcript holds " +
                              (transcript.Contains("\r\nhello\r\n") ? "the echo" : "no echo"));
        }
    }

    static int Main()
    {
        var steps = new List<Action>();
        if (Env("INETCALL_FTP_HOST") != null)
            steps.Add(() => Transfer(Env("INETCALL_FTP_HOST"), int.Parse(Env("INETCALL_FTP_PORT")),
                                     Env("INETCALL_FTP_USER"), Env("INETCALL_FTP_PASSWORD")));
        if (Env("INETCALL_SMTP_HOST") != null)
            steps.Add(() => SendMail(Env("INETCALL_SMTP_HOST"), Env("INETCALL_SMTP_DOMAIN")));
        if (Env("INETCALL_POP3_HOST") != null)
            steps.Add(() => ReadMailbox(Env("INETCALL_POP3_HOST"), Env("INETCALL_POP3_USER"), Env("INETCALL_POP3_PASSWORD")));
        if (Env("INETCALL_TELNET_HOST") != null)
            steps.Add(() => Dialogue(Env("INETCALL_TELNET_HOST"), int.Parse(Env("INETCALL_TELNET_PORT")),
                                     Env("INETCALL_TELNET_USER"), Env("INETCALL_TELNET_PASSWORD"), Env("INETCALL_TELNET_PROMPT")));
        int failures = 0;
        foreach (Action step in steps)
        {
            try { step(); }
            catch (InetException error) { Console.Error.WriteLine(error.Message); ++failures; }
        }
        return failures == 0 ? 0 : 1;
    }
}
