"""Every export the public header declares is declared by both bindings, and neither declares a
name the header lacks: the Python package's prototype table and the .NET library's DllImports.

    check_exports.py INCLUDE/inetcall.h bindings/
"""

import ast
import os
import re
import sys

header, bindings = sys.argv[1], sys.argv[2]
with open(header) as source:
    exports = set(re.findall(r"\bINET_API\b[^(;]*?\b(Inet\w+)\s*\(", source.read()))

with open(os.path.join(bindings, "python", "inetcall", "_native.py")) as source:
    tree = ast.parse(source.read())
python = set()
for node in ast.walk(tree):
    if isinstance(node, ast.Assign) and any(getattr(t, "id", None) == "PROTOTYPES" for t in node.targets):
        python = {key.value for key in node.value.keys}

with open(os.path.join(bindings, "dotnet", "src", "Native.cs")) as source:
    dotnet = set(re.findall(r"\[DllImport\(Library[^\]]*\]\s*public static extern \S+ (Inet\w+)\s*\(", source.read()))

failed = False
if len(exports) < 50:
    print("FAIL: only %d exports found in %s" % (len(exports), header))
    failed = True
for name, declared in (("Python", python), (".NET", dotnet)):
    for missing in sorted(exports - declared):
        print("FAIL: %s binding lacks %s" % (name, missing))
        failed = True
    for extra in sorted(declared - exports):
        print("FAIL: %s binding declares %s, which the header does not" % (name, extra))
        failed = True
print("%d exports, Python %d, .NET %d" % (len(exports), len(python), len(dotnet)))
sys.exit(1 if failed else 0)
