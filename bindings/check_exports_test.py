"""The export check against altered copies of the header and the bindings: each alteration it must
find, and the ones it must let pass (declarations inside comments are none).

    check_exports_test.py [CHECKER]   (default: check_exports.py beside this file)
"""

import os
import shutil
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
checker = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "check_exports.py")
header = os.path.join(here, "..", "include", "inetcall.h")
python = os.path.join("python", "inetcall", "_native.py")
dotnet = os.path.join("dotnet", "src", "Native.cs")
telnet_cancel = ("[DllImport(Library, CallingConvention = Cdecl)] public static extern int InetTelnetCancel(int handle);")

# (what, file altered, text, replacement, found: the check fails and names this; None: it passes)
cases = [
    ("unaltered", python, "", "", None),
    ("a Python entry removed", python, '    "InetPop3Cancel": (c_int, [c_int]),\n', "", "lacks InetPop3Cancel"),
    ("a DllImport behind //", dotnet, telnet_cancel, "// " + telnet_cancel, "lacks InetTelnetCancel"),
    ("a DllImport inside /* */", dotnet, telnet_cancel, "/* " + telnet_cancel + " */", "lacks InetTelnetCancel"),
    ("a Python argument missing", python, '"InetFTPDelete": (c_int, [c_int, c_char_p])',
     '"InetFTPDelete": (c_int, [c_char_p])', "InetFTPDelete"),
    ("a Python result of the wrong width", python, '"InetFTPReceiveData": (c_longlong,', '"InetFTPReceiveData": (c_int,',
     "InetFTPReceiveData"),
    (".NET int where the header has long long", dotnet, "InetTelnetRead(int handle, byte[] buffer, long bufferSize",
     "InetTelnetRead(int handle, byte[] buffer, int bufferSize", "InetTelnetRead"),
    (".NET int where the header has size_t", dotnet, "InetFTPSendData(int handle, byte[] data, UIntPtr size)",
     "InetFTPSendData(int handle, byte[] data, int size)", "InetFTPSendData"),
    ("a header declaration inside /* */", "inetcall.h", "INET_API int InetTelnetCancel(int handle);",
     "INET_API int InetTelnetCancel(int handle);\n/* INET_API int InetGone(int handle); */", None),
    ("a header declaration behind //", "inetcall.h", "INET_API int InetTelnetCancel(int handle);",
     "INET_API int InetTelnetCancel(int handle);\n// INET_API int InetGone(int handle);", None),
]

failed = 0
work = tempfile.mkdtemp(prefix="check-exports.")
try:
    for what, altered, text, replacement, found in cases:
        case = os.path.join(work, "case")
        shutil.rmtree(case, ignore_errors=True)
        for name in (python, dotnet):
            os.makedirs(os.path.dirname(os.path.join(case, "bindings", name)), exist_ok=True)
            shutil.copy(os.path.join(here, name), os.path.join(case, "bindings", name))
        shutil.copy(header, os.path.join(case, "inetcall.h"))
        path = os.path.join(case, altered if altered == "inetcall.h" else os.path.join("bindings", altered))
        with open(path) as source:
            content = source.read()
        if text and content.count(text) != 1:
            print("FAIL %s: the text to alter is not in %s once" % (what, altered))
            failed += 1
            continue
        with open(path, "w") as out:
            out.write(content.replace(text, replacement))
        run = subprocess.run([sys.executable, checker, os.path.join(case, "inetcall.h"), os.path.join(case, "bindings")],
                             capture_output=True, text=True)
        good = run.returncode == 0 if found is None else run.returncode != 0 and found in run.stdout
        print("%s %s" % ("ok  " if good else "FAIL", what) + ("" if good else ": rc %d\n%s" % (run.returncode, run.stdout)))
        failed += not good
finally:
    shutil.rmtree(work)
sys.exit(1 if failed else 0)
