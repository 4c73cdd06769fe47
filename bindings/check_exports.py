"""Every export the public header declares is declared by both bindings, with the header's argument
list, and neither declares a name the header lacks: the Python package's prototype table and the
.NET library's DllImports. Comments are no declarations: they are stripped before anything is read.

    check_exports.py INCLUDE/inetcall.h bindings/

Each argument (and the result) is compared by its kind as it crosses the interface: a pointer of
any sort (texts, buffers, out-parameters, structures, callbacks), a 32-bit int, a 64-bit integer,
a size_t or an unsigned short; so a missing argument or a long where an int belongs is found.
"""

import ast
import os
import re
import sys


def strip_comments(text, line_comments=True):
    """The text without /* */ comments and (line_comments) // comments; strings are not looked
    into, which the three files never need."""
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text) if line_comments else text


def arguments_of(text, start):
    """The argument list after the opening parenthesis at start, split at its top-level commas."""
    depth, pieces, piece = 0, [], ""
    for ch in text[start + 1:]:
        if ch == "(" or ch == "[":
            depth += 1
        elif ch == ")" or ch == "]":
            if depth == 0:
                break
            depth -= 1
        if ch == "," and depth == 0:
            pieces.append(piece.strip())
            piece = ""
        else:
            piece += ch
    pieces.append(piece.strip())
    return [] if pieces == ["void"] or pieces == [""] else pieces


def c_kind(declaration):
    """The kind of a C parameter or result type (the parameter's name, if any, is ignored)."""
    if "*" in declaration or re.search(r"\w+Callback\b", declaration):
        return "pointer"
    words = [w for w in re.findall(r"\w+", declaration) if w not in ("const", "signed")]
    if words[:3] == ["unsigned", "long", "long"] or words[:2] == ["long", "long"]:
        return "int64"
    if words[:2] == ["unsigned", "short"]:
        return "uint16"
    if words[0] == "size_t":
        return "size"
    if words[0] == "int":
        return "int32"
    if words[0] == "void":
        return "void"
    return "unknown " + declaration


def header_prototypes(path):
    with open(path) as source:
        text = strip_comments(source.read())
    prototypes = {}
    for found in re.finditer(r"\bINET_API\b([^(;]*?)\b(Inet\w+)\s*\(", text):
        result = c_kind(found.group(1).strip())
        prototypes[found.group(2)] = (result, [c_kind(a) for a in arguments_of(text, found.end() - 1)])
    return prototypes


_ctypes_kinds = {"c_int": "int32", "c_longlong": "int64", "c_ulonglong": "int64", "c_size_t": "size",
                 "c_ushort": "uint16", "c_char_p": "pointer", "c_void_p": "pointer", "None": "void"}


def python_prototypes(path):
    with open(path) as source:
        tree = ast.parse(source.read())
    # Module-level names bound to a call (POINTER(...), CFUNCTYPE(...)) or a class (a Structure)
    # stand for pointers or callbacks.
    pointers = {node.name for node in tree.body if isinstance(node, ast.ClassDef)}
    for node in tree.body:
        if isinstance(node, ast.Assign) and isinstance(node.value, ast.Call):
            pointers.update(t.id for t in node.targets if isinstance(t, ast.Name))

    def kind(node):
        if isinstance(node, ast.Call):
            return "pointer"
        name = node.id if isinstance(node, ast.Name) else repr(getattr(node, "value", node))
        return "pointer" if name in pointers else _ctypes_kinds.get(name, "unknown " + name)

    prototypes = {}
    for node in ast.walk(tree):
        if isinstance(node, ast.Assign) and any(getattr(t, "id", None) == "PROTOTYPES" for t in node.targets):
            for key, value in zip(node.value.keys, node.value.values):
                result, arguments = value.elts
                prototypes[key.value] = (kind(result), [kind(a) for a in arguments.elts])
    return prototypes


_dotnet_kinds = {"int": "int32", "long": "int64", "ulong": "int64", "UIntPtr": "size", "ushort": "uint16",
                 "void": "void", "IntPtr": "pointer"}


def dotnet_kind(declaration):
    declaration = re.sub(r"\[\s*\w+\s*\([^)]*\)\s*\]", "", declaration).strip()  # [MarshalAs(...)]
    words = declaration.split()
    if words and words[0] in ("out", "ref"):
        return "pointer"
    type_name = words[0] if words else ""
    if type_name.endswith("[]") or type_name in ("string", "FtpDataCallback") or type_name.endswith("Callback"):
        return "pointer"
    return _dotnet_kinds.get(type_name, "unknown " + declaration)


def dotnet_prototypes(path):
    with open(path) as source:
        text = strip_comments(source.read())
    prototypes = {}
    for found in re.finditer(r"\[DllImport\(Library[^\]]*\]\s*public static extern (\S+) (Inet\w+)\s*\(", text):
        prototypes[found.group(2)] = (dotnet_kind(found.group(1)),
                                      [dotnet_kind(a) for a in arguments_of(text, found.end() - 1)])
    return prototypes


def check(header, bindings):
    """The failures found, as lines, and a summary line."""
    exports = header_prototypes(header)
    python = python_prototypes(os.path.join(bindings, "python", "inetcall", "_native.py"))
    dotnet = dotnet_prototypes(os.path.join(bindings, "dotnet", "src", "Native.cs"))
    failures = []
    if len(exports) < 50:
        failures.append("only %d exports found in %s" % (len(exports), header))
    for name, declared in (("Python", python), (".NET", dotnet)):
        for missing in sorted(set(exports) - set(declared)):
            failures.append("%s binding lacks %s" % (name, missing))
        for extra in sorted(set(declared) - set(exports)):
            failures.append("%s binding declares %s, which the header does not" % (name, extra))
        for export in sorted(set(exports) & set(declared)):
            if declared[export] != exports[export]:
                failures.append("%s binding declares %s as %s %s; the header as %s %s"
                                % (name, export, declared[export][0], declared[export][1], exports[export][0],
                                   exports[export][1]))
    return failures, "%d exports, Python %d, .NET %d" % (len(exports), len(python), len(dotnet))


if __name__ == "__main__":
    failures, summary = check(sys.argv[1], sys.argv[2])
    for failure in failures:
        print("FAIL: " + failure)
    print(summary)
    sys.exit(1 if failures else 0)
