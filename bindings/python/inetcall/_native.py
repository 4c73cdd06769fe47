"""The library's C interface as ctypes sees it: the structures, the callback types and one
prototype per export. The rest of the package is written over these; a script may call them
directly through ``inetcall.native``."""

import ctypes
import os
import sys
from ctypes import (CFUNCTYPE, POINTER, Structure, c_char, c_char_p, c_int, c_longlong, c_size_t,
                    c_ulonglong, c_ushort, c_void_p)

_here = os.path.dirname(os.path.abspath(__file__))
_windows = sys.platform == "win32"


def _candidates():
    """The places the library is looked for, in order: INETCALL_LIBRARY, beside the package
    (where the wheel puts it), then the system's search path."""
    named = os.environ.get("INETCALL_LIBRARY")
    if named:
        yield named
        return
    if _windows:
        yield os.path.join(_here, "inetcall.dll")
        yield "inetcall.dll"
    else:
        beside = sorted(name for name in os.listdir(_here) if name.startswith("libinetcall.so"))
        for name in beside:
            yield os.path.join(_here, name)
        yield "libinetcall.so.0"
        yield "libinetcall.so"


def _load():
    tried = []
    for candidate in _candidates():
        if os.sep in candidate and not os.path.exists(candidate):
            tried.append(candidate + ": no such file")
            continue
        try:
            if _windows and os.sep in candidate:
                # The DLL binds its socket and TLS modules at run time from the system folder;
                # its own folder only has to hold the DLL itself.
                return ctypes.CDLL(candidate, winmode=0)
            return ctypes.CDLL(candidate)
        except OSError as error:
            tried.append("%s: %s" % (candidate, error))
    raise ImportError("inetcall: the library could not be loaded (" + "; ".join(tried) + ")")


lib = _load()

# Callback types (the C declarations' own names).
FtpDataCallback = CFUNCTYPE(c_int, c_int, c_int)
InetTraceCallback = CFUNCTYPE(None, c_void_p, c_int, POINTER(c_char), c_size_t)
InetRecipientCallback = CFUNCTYPE(None, c_void_p, c_char_p, c_int, c_char_p)
InetProgressCallback = CFUNCTYPE(c_int, c_void_p, c_longlong, c_longlong)


class InetOptions(Structure):
    _fields_ = [("size", c_size_t), ("port", c_int), ("timeoutMs", c_int), ("tls", c_int),
                ("tlsFlags", c_int), ("caFile", c_char_p), ("serverName", c_char_p), ("family", c_int),
                ("trace", InetTraceCallback), ("traceContext", c_void_p), ("ftpFlags", c_int)]


class InetAttachment(Structure):
    _fields_ = [("path", c_char_p), ("name", c_char_p), ("data", c_void_p), ("size", c_size_t),
                ("contentType", c_char_p)]


class InetMail(Structure):
    _fields_ = [("size", c_size_t), ("server", c_char_p), ("sender", c_char_p), ("recipients", c_char_p),
                ("subject", c_char_p), ("body", c_char_p), ("attachments", c_char_p), ("user", c_char_p),
                ("password", c_char_p), ("cc", c_char_p), ("bcc", c_char_p), ("replyTo", c_char_p),
                ("html", c_char_p), ("headers", POINTER(c_char_p)), ("flags", c_int),
                ("recipientResult", InetRecipientCallback), ("recipientContext", c_void_p),
                ("parts", POINTER(InetAttachment)), ("partCount", c_int), ("charset", c_char_p)]


class InetTransfer(Structure):
    _fields_ = [("size", c_size_t), ("offset", c_longlong), ("progress", InetProgressCallback),
                ("progressContext", c_void_p)]


class InetFTPEntry(Structure):
    _fields_ = [("name", c_char_p), ("kind", c_int), ("mode", c_int), ("size", c_longlong),
                ("modified", c_longlong)]


class InetMimeOptions(Structure):
    _fields_ = [("size", c_size_t), ("flags", c_int), ("folder", c_char_p), ("maxDepth", c_int),
                ("maxParts", c_int), ("maxKeptBytes", c_longlong)]


class InetMimePart(Structure):
    # data and text are pointers, not c_char_p: the decoded bytes may hold NULs (read with their size).
    _fields_ = [("parent", c_int), ("depth", c_int), ("type", c_char_p), ("subtype", c_char_p),
                ("parameters", POINTER(c_char_p)), ("parameterCount", c_int), ("charset", c_char_p),
                ("encoding", c_char_p), ("disposition", c_char_p), ("fileName", c_char_p),
                ("contentId", c_char_p), ("header", c_char_p), ("size", c_longlong), ("data", c_void_p),
                ("text", c_void_p), ("textSize", c_longlong), ("savedPath", c_char_p), ("defects", c_int)]


class InetMailAddress(Structure):
    _fields_ = [("name", c_char_p), ("address", c_char_p)]


_int_p = POINTER(c_int)
_strings_p = POINTER(POINTER(c_void_p))  # a char *** out-parameter
_text_p = POINTER(c_void_p)  # a char ** out-parameter whose block is freed with InetFreeMemory

# name: (result type, argument types), in the header's order.
PROTOTYPES = {
    "InetGetErrorMessage": (c_void_p, [c_int]),
    "InetFreeMemory": (c_int, [c_void_p]),
    "InetResolveHostname": (c_int, [c_char_p, _strings_p, _int_p]),
    "InetPing": (c_int, [c_char_p, _int_p, c_int]),
    "InetLaunchDefaultWebBrowser": (c_int, [c_char_p]),
    "InetFTPLogin": (c_int, [c_char_p, c_char_p, c_char_p]),
    "InetFTPLoginEx": (c_int, [c_char_p, c_char_p, c_char_p, c_int]),
    "InetFTPClose": (c_int, [c_int]),
    "InetFTPDelete": (c_int, [c_int, c_char_p]),
    "InetFTPRename": (c_int, [c_int, c_char_p, c_char_p]),
    "InetFTPChangeDir": (c_int, [c_int, c_char_p]),
    "InetFTPMakeDir": (c_int, [c_int, c_char_p]),
    "InetFTPRemoveDir": (c_int, [c_int, c_char_p]),
    "InetFTPGetDir": (c_int, [c_int, c_void_p, c_size_t]),
    "InetFTPSetPassiveMode": (c_int, [c_int, c_int]),
    "InetFTPRetrieveFile": (c_int, [c_int, c_char_p, c_char_p, c_int]),
    "InetFTPSendFile": (c_int, [c_int, c_char_p, c_char_p, c_int]),
    "InetFTPAutoRetrieve": (c_int, [c_char_p, c_char_p, c_char_p, c_char_p, c_char_p, c_int]),
    "InetFTPAutoSend": (c_int, [c_char_p, c_char_p, c_char_p, c_char_p, c_char_p, c_int]),
    "InetFTPGetDirList": (c_int, [c_int, _strings_p, _int_p]),
    "InetFTPCommand": (c_int, [c_int, c_char_p, c_void_p, c_size_t, FtpDataCallback]),
    "InetFTPSendData": (c_int, [c_int, c_void_p, c_size_t]),
    "InetFTPReceiveData": (c_longlong, [c_int, c_void_p, c_longlong]),
    "InetSendMail": (c_int, [c_char_p, c_char_p, c_char_p, c_char_p, c_char_p, c_char_p]),
    "InetPop3Open": (c_int, [c_char_p, c_char_p, c_char_p, _int_p]),
    "InetPop3Close": (c_int, [c_int]),
    "InetPop3GetNumMessages": (c_int, [c_int, _int_p]),
    "InetPop3GetMessageSize": (c_int, [c_int, c_int, _int_p]),
    "InetPop3DeleteMessage": (c_int, [c_int, c_int]),
    "InetPop3GetMessage": (c_int, [c_int, c_int, c_int, _text_p, _text_p]),
    "InetPop3ParseMessageHeader": (c_int, [c_char_p, c_char_p, _text_p]),
    "InetPop3GetMessageInfo": (c_int, [c_int, c_int, c_int, _text_p, _text_p, _text_p, _text_p, _text_p]),
    "InetTelnetOpen": (c_int, [c_char_p, c_ushort, c_ushort]),
    "InetTelnetWrite": (c_int, [c_int, c_void_p, c_char_p, c_longlong, POINTER(c_ulonglong), c_int]),
    "InetTelnetClose": (c_int, [c_int]),
    "InetTelnetRead": (c_int, [c_int, c_void_p, c_longlong, POINTER(c_ulonglong), c_int]),
    "InetTelnetReadUntil": (c_int, [c_int, c_void_p, c_ulonglong, c_char_p, c_int]),
    "InetTelnetRunScript": (c_int, [c_int, POINTER(c_char_p), c_char_p, c_int, c_void_p, c_ulonglong, c_int]),
    "InetFTPOpen": (c_int, [c_char_p, c_char_p, c_char_p, POINTER(InetOptions)]),
    "InetPop3OpenEx": (c_int, [c_char_p, c_char_p, c_char_p, POINTER(InetOptions), _int_p]),
    "InetSendMailEx": (c_int, [POINTER(InetMail), POINTER(InetOptions)]),
    "InetFTPGetFileSize": (c_int, [c_int, c_char_p, POINTER(c_longlong)]),
    "InetFTPGetFileTime": (c_int, [c_int, c_char_p, POINTER(c_longlong)]),
    "InetFTPRetrieveFileEx": (c_int, [c_int, c_char_p, c_char_p, c_int, POINTER(InetTransfer)]),
    "InetFTPSendFileEx": (c_int, [c_int, c_char_p, c_char_p, c_int, POINTER(InetTransfer)]),
    "InetFTPListEntries": (c_int, [c_int, c_char_p, POINTER(POINTER(InetFTPEntry)), _int_p]),
    "InetTelnetOpenEx": (c_int, [c_char_p, POINTER(InetOptions)]),
    "InetResolveHostnameEx": (c_int, [c_char_p, c_int, _strings_p, _int_p]),
    "InetFTPCancel": (c_int, [c_int]),
    "InetPop3Cancel": (c_int, [c_int]),
    "InetTelnetCancel": (c_int, [c_int]),
    "InetMimeParse": (c_int, [c_void_p, c_size_t, POINTER(InetMimeOptions), POINTER(POINTER(InetMimePart)), _int_p]),
    "InetMimeParseFile": (c_int, [c_char_p, POINTER(InetMimeOptions), POINTER(POINTER(InetMimePart)), _int_p]),
    "InetMimeDecodeHeader": (c_int, [c_char_p, _text_p]),
    "InetMimeReadAddresses": (c_int, [c_char_p, POINTER(POINTER(InetMailAddress)), _int_p]),
    "InetPop3ParseMessageHeaderEx": (c_int, [c_char_p, c_char_p, c_int, _text_p]),
    "InetGetErrorDetail": (c_int, [c_void_p, c_size_t]),
}

for _name, (_result, _arguments) in PROTOTYPES.items():
    _function = getattr(lib, _name)
    _function.restype = _result
    _function.argtypes = _arguments
    globals()[_name] = _function
del _name, _result, _arguments, _function
