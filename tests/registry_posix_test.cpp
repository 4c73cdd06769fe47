// The posix registry: a read-only view of a REGEDIT4 file, with the desktop opener for web pages.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kit/host.h"
#include "platform/platform.h"
#include "util/browser.h"

namespace {

using platform::RegistryRoot;
constexpr RegistryRoot kHKCR = RegistryRoot::ClassesRoot;
constexpr RegistryRoot kHKLM = RegistryRoot::LocalMachine;

// What reading one value gives: no key, no value, or the value's bytes.
struct Outcome {
    // True once the key opens, even if the value is then missing, so an existing but empty key
    // differs from a missing one.
    bool key = false;
    // Set for a value of no bytes too: an empty "hex:" gives {true, true, ""}, which is not equal
    // to kNoValue.
    bool value = false;
    std::string bytes;
    bool operator==(const Outcome &) const = default;
};
const Outcome kNoKey{false, false, {}};
const Outcome kNoValue{true, false, {}};
// Takes a std::string, so bytes after an embedded NUL count as long as the argument was built with
// its length.
Outcome Bytes(std::string bytes) { return {true, true, std::move(bytes)}; }

// Lets a failed EXPECT_EQ print an outcome readably. Bytes come out as decimal numbers, so the
// closing NUL shows: Str("v") prints as "bytes 118 0". The loop variable is unsigned so that 0xff
// prints as 255 and not as a negative number.
std::ostream &operator<<(std::ostream &out, const Outcome &outcome) {
    if (!outcome.key) return out << "no key";
    if (!outcome.value) return out << "no value";
    out << "bytes";
    for (unsigned char c : outcome.bytes) out << ' ' << static_cast<int>(c);
    return out;
}

// Does one complete open, read and close, so every call sees the registry file as it is at that
// moment. A null or empty name asks for the key's default value.
Outcome Read(RegistryRoot root, const char *path, const char *name) {
    platform::RegistryKey key = platform::OpenRegistryKey(root, path);
    if (!key) return kNoKey;
    // Values in these tests must fit in 256 bytes; a longer one would make the read return false
    // and look like kNoValue.
    char data[256];
    uint32_t size = sizeof data;
    bool found = platform::ReadRegistryValue(key, name, data, &size);
    // Closed before the result is looked at, so that the path without a value releases the key as
    // well.
    platform::CloseRegistryKey(key);
    if (!found) return kNoValue;
    // After a successful read, size holds the value's byte count. Building the string with it
    // keeps NULs inside the data and the one at the end.
    return Bytes(std::string(data, size));
}

// String values are stored with their terminator, so expectations need it: Str("v") is two bytes
// and Str("") is one.
std::string Str(const char *text) { return std::string(text, std::strlen(text) + 1); }  // with its NUL

struct ValueCase {
    const char *what;
    const char *body;  // the file after its "REGEDIT4" line
    RegistryRoot root;
    const char *path;
    const char *name;
    Outcome expected;
};

// Sections apply in file order, as an import would: a later value replaces an earlier one whatever
// the case of its name, and a deletion removes only what came before it. A key exists if just a
// subkey names it, hence "no value" rather than "no key" for software\outer. Deleting S\A takes
// S\A\B but not "S\A B" or S\A.x, which share the letters but are not below it. Classes root and
// SOFTWARE\Classes under the machine are one tree seen from two sides.
TEST(PosixRegistry, ReadsValuesAsAnImportLeavesThem) {
    const ValueCase cases[] = {
        {"string escapes", "[HKEY_CLASSES_ROOT\\A]\n@=\"C:\\\\dir\\\\ \\\"q\\\"\"\n", kHKCR, "A", nullptr,
         Bytes(Str("C:\\dir\\ \"q\""))},
        {"other backslashes are literal", "[HKEY_CLASSES_ROOT\\A]\n\"v\"=\"a\\b\\n\"\n", kHKCR, "A", "v",
         Bytes(Str("a\\b\\n"))},
        {"empty string is its NUL", "[HKEY_CLASSES_ROOT\\A]\n@=\"\"\n", kHKCR, "A", "", Bytes(std::string(1, '\0'))},
        {"named value, other case", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\X]\n\"MixedName\"=\"v\"\n", kHKLM,
         "SOFTWARE\\X", "mixedNAME", Bytes(Str("v"))},
        {"quoted empty name is the default", "[HKEY_CLASSES_ROOT\\A]\n\"\"=\"d\"\n", kHKCR, "A", nullptr,
         Bytes(Str("d"))},
        {"dword little-endian", "[HKLM\\S]\n\"n\"=dword:0000002a\n", kHKLM, "S", "n", Bytes({'\x2a', 0, 0, 0})},
        {"dword full width", "[HKLM\\S]\n\"n\"=dword:FFfe0102\n", kHKLM, "S", "n",
         Bytes({'\x02', '\x01', '\xfe', '\xff'})},
        {"dword too long is ignored", "[HKLM\\S]\n\"n\"=dword:000000001\n", kHKLM, "S", "n", kNoValue},
        {"hex bytes", "[HKLM\\S]\n\"b\"=hex:01,02,ff\n", kHKLM, "S", "b", Bytes({1, 2, '\xff'})},
        {"hex(N) raw bytes", "[HKLM\\S]\n\"e\"=hex(2):25,00,41,00,00,00\n", kHKLM, "S", "e",
         Bytes({'%', 0, 'A', 0, 0, 0})},
        {"empty hex", "[HKLM\\S]\n\"b\"=hex:\n", kHKLM, "S", "b", Bytes("")},
        {"continued hex", "[HKLM\\S]\n\"b\"=hex:01,02,\\\n  03,04,\\\n  05\n\"c\"=\"after\"\n", kHKLM, "S", "b",
         Bytes({1, 2, 3, 4, 5})},
        {"value after continued hex", "[HKLM\\S]\n\"b\"=hex:01,\\\n  02\n\"c\"=\"after\"\n", kHKLM, "S", "c",
         Bytes(Str("after"))},
        {"malformed hex is ignored", "[HKLM\\S]\n\"b\"=hex:01,zz\n", kHKLM, "S", "b", kNoValue},
        {"later value overrides", "[HKLM\\S]\n\"v\"=\"1\"\n[hklm\\s]\n\"V\"=\"2\"\n", kHKLM, "S", "v",
         Bytes(Str("2"))},
        {"value deletion", "[HKLM\\S]\n\"v\"=\"1\"\n\"w\"=\"2\"\n[HKLM\\S]\n\"V\"=-\n", kHKLM, "S", "v", kNoValue},
        {"value deletion keeps the others", "[HKLM\\S]\n\"v\"=\"1\"\n\"w\"=\"2\"\n[HKLM\\S]\n\"v\"=-\n", kHKLM, "S",
         "w", Bytes(Str("2"))},
        {"comments and blank lines", "; a note\n\n[HKLM\\S]\n; @=\"no\"\n@=\"yes\"\n", kHKLM, "S", nullptr,
         Bytes(Str("yes"))},
        {"path case", "[HKEY_CLASSES_ROOT\\MyClass\\Shell\\Open]\n@=\"o\"\n", kHKCR, "myclass\\SHELL\\open", "",
         Bytes(Str("o"))},
        {"key named by a subkey", "[HKLM\\SOFTWARE\\Outer\\Inner]\n@=\"i\"\n", kHKLM, "software\\outer", nullptr,
         kNoValue},
        {"missing key", "[HKLM\\SOFTWARE\\Outer]\n", kHKLM, "SOFTWARE\\Other", nullptr, kNoKey},
        {"machine classes seen as classes root", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\.txt]\n@=\"t\"\n", kHKCR,
         ".txt", nullptr, Bytes(Str("t"))},
        {"classes root seen under the machine", "[HKCR\\.txt]\n@=\"t\"\n", kHKLM, "Software\\Classes\\.txt", nullptr,
         Bytes(Str("t"))},
        {"key deletion takes subkeys", "[HKLM\\S\\A\\B]\n@=\"b\"\n[-HKLM\\S\\A]\n", kHKLM, "S\\A\\B", nullptr, kNoKey},
        {"key deletion spares siblings", "[HKLM\\S\\A B]\n@=\"s\"\n[HKLM\\S\\A.x]\n[-HKLM\\S\\A]\n", kHKLM, "S\\A B",
         nullptr, Bytes(Str("s"))},
        {"subkey deletion keeps the parent", "[HKLM\\S\\P\\C]\n[-HKLM\\S\\P\\C]\n", kHKLM, "S\\P", nullptr, kNoValue},
        {"values under a deleted key are dropped", "[-HKLM\\S\\D]\n@=\"lost\"\n", kHKLM, "S\\D", nullptr, kNoKey},
        {"recreated after deletion", "[HKLM\\S\\D]\n\"old\"=\"1\"\n[-HKLM\\S\\D]\n[HKLM\\S\\D]\n", kHKLM, "S\\D",
         "old", kNoValue},
        {"unknown root is skipped", "[HKEY_CURRENT_USER\\S]\n@=\"u\"\n", kHKLM, "S", nullptr, kNoKey},
    };
    for (const ValueCase &c : cases) {
        // Each row replaces the whole file, so no row depends on another. ASSERT ends the test
        // here because a failed install would leave the following read without its own text.
        ASSERT_TRUE(kit::InstallRegistry(std::string("REGEDIT4\n\n") + c.body));
        EXPECT_EQ(Read(c.root, c.path, c.name), c.expected) << c.what;
    }
}

// The rows vary line ends, byte order mark and header around the same key and value. The last row
// shows that the header decides: without one, even a well-formed section yields no key.
TEST(PosixRegistry, AcceptsTheFileForms) {
    struct FileCase {
        const char *what;
        std::string text;
        Outcome expected;
    } cases[] = {
        {"CRLF", "REGEDIT4\r\n\r\n[HKLM\\S]\r\n@=\"v\"\r\n\"b\"=hex:01,\\\r\n  02\r\n", Bytes(Str("v"))},
        {"UTF-8 mark, version 5 header", "\xEF\xBB\xBFWindows Registry Editor Version 5.00\n[HKLM\\S]\n@=\"v\"\n",
         Bytes(Str("v"))},
        {"no final line end", "REGEDIT4\n[HKLM\\S]\n@=\"v\"", Bytes(Str("v"))},
        {"without a header nothing is read", "[HKLM\\S]\n@=\"v\"\n", kNoKey},
    };
    for (const FileCase &c : cases) {
        ASSERT_TRUE(kit::InstallRegistry(c.text));
        EXPECT_EQ(Read(kHKLM, "S", nullptr), c.expected) << c.what;
    }
    // The loop ended with the headerless text installed, so the CRLF text has to go in again
    // before its second value can be read.
    ASSERT_TRUE(kit::InstallRegistry(cases[0].text));
    EXPECT_EQ(Read(kHKLM, "S", "b"), Bytes({1, 2})) << "continued over CRLF lines";
}

// The size argument works both ways: it brings the buffer's capacity and returns the value's size,
// also when the value does not fit. "hello" takes 6 bytes with its NUL, so a capacity of 5 is one
// short and 6 fits exactly.
TEST(PosixRegistry, AValueThatDoesNotFitGivesItsSize) {
    ASSERT_TRUE(kit::InstallRegistry("REGEDIT4\n[HKLM\\S]\n@=\"hello\"\n"));
    platform::RegistryKey key = platform::OpenRegistryKey(kHKLM, "S");
    ASSERT_NE(key, nullptr);
    char data[8] = "xxxxxxx";
    uint32_t size = 5;
    EXPECT_FALSE(platform::ReadRegistryValue(key, nullptr, data, &size));
    EXPECT_EQ(size, 6u);
    size = 6;
    EXPECT_TRUE(platform::ReadRegistryValue(key, nullptr, data, &size));
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(std::string(data, 6), Str("hello"));
    // A missing name fails like a short buffer does; only the false result is checked here, not
    // the size.
    size = 0;
    EXPECT_FALSE(platform::ReadRegistryValue(key, "absent", data, &size));
    platform::CloseRegistryKey(key);
}

// The first key stays open while the file is replaced. A new open must give "second", while the
// old key must still give "first", so an open key cannot depend on the file's current content.
TEST(PosixRegistry, EveryOpenReadsTheFileAgainAndAKeyKeepsItsSnapshot) {
    ASSERT_TRUE(kit::InstallRegistry("REGEDIT4\n[HKLM\\S]\n@=\"first\"\n"));
    platform::RegistryKey before = platform::OpenRegistryKey(kHKLM, "S");
    ASSERT_NE(before, nullptr);
    ASSERT_TRUE(kit::InstallRegistry("REGEDIT4\n[HKLM\\S]\n@=\"second\"\n"));
    EXPECT_EQ(Read(kHKLM, "S", nullptr), Bytes(Str("second")));
    char data[16];
    uint32_t size = sizeof data;
    ASSERT_TRUE(platform::ReadRegistryValue(before, nullptr, data, &size));
    EXPECT_EQ(std::string(data, size), Str("first"));
    platform::CloseRegistryKey(before);

    // Points the registry at a path with no file, which must read as a missing key and not as some
    // other failure.
    kit::SetEnv("INETCALL_REGISTRY", kit::TempPath("no-such-registry.reg").c_str());
    EXPECT_EQ(Read(kHKLM, "S", nullptr), kNoKey) << "a missing file is an empty registry";
}

const Outcome kOpenerClass = Bytes(Str("inetcall.desktophtml"));
const Outcome kOpenerCommand = Bytes(Str("xdg-open \"%1\""));

// The built-in class appears under .html only when both .html and .htm lack a non-empty default
// value. The .htm key is left as the file has it. Once either names a class, .html shows the
// file's own value, even an empty one, and the opener's command key is gone as well.
TEST(PosixRegistry, TheDesktopOpenerServesWhenNeitherPageKeyNamesAClass) {
    struct OpenerCase {
        const char *what;
        const char *text;  // null: no file
        // What the default values of .html, .htm and the opener's command key must give, in that
        // order.
        Outcome html, htm, command;
    } cases[] = {
        {"no file", nullptr, kOpenerClass, kNoKey, kOpenerCommand},
        {"no page keys", "REGEDIT4\n[HKLM\\SOFTWARE\\Other]\n", kOpenerClass, kNoKey, kOpenerCommand},
        {"page key deleted", "REGEDIT4\n[HKCR\\.html]\n@=\"x\"\n[-HKCR\\.html]\n", kOpenerClass, kNoKey,
         kOpenerCommand},
        {".htm with an empty value", "REGEDIT4\n[HKCR\\.htm]\n@=\"\"\n", kOpenerClass, Bytes(Str("")), kOpenerCommand},
        {".htm without a value", "REGEDIT4\n[HKEY_CLASSES_ROOT\\.HTM]\n", kOpenerClass, kNoValue, kOpenerCommand},
        {".html with an empty value", "REGEDIT4\n[HKCR\\.html]\n@=\"\"\n", kOpenerClass, kNoKey, kOpenerCommand},
        {"both without a class", "REGEDIT4\n[HKCR\\.html]\n\"Content Type\"=\"text/html\"\n[HKCR\\.htm]\n@=\"\"\n",
         kOpenerClass, Bytes(Str("")), kOpenerCommand},
        {".html empty, .htm names a class", "REGEDIT4\n[HKCR\\.html]\n@=\"\"\n[HKCR\\.htm]\n@=\"page\"\n",
         Bytes(Str("")), Bytes(Str("page")), kNoKey},
        {".html under the machine classes", "REGEDIT4\n[HKLM\\SOFTWARE\\Classes\\.html]\n@=\"web\"\n",
         Bytes(Str("web")), kNoKey, kNoKey},
    };
    for (const OpenerCase &c : cases) {
        if (c.text) {
            ASSERT_TRUE(kit::InstallRegistry(c.text));
        } else {
            // The file of an earlier row would otherwise stay in use; a null text needs a path
            // where nothing exists.
            kit::SetEnv("INETCALL_REGISTRY", kit::TempPath("no-such-registry.reg").c_str());
        }
        EXPECT_EQ(Read(kHKCR, ".html", nullptr), c.html) << c.what;
        EXPECT_EQ(Read(kHKCR, ".htm", nullptr), c.htm) << c.what;
        // Read in every row, so the rows where the file names a class also prove that the opener's
        // key is absent.
        EXPECT_EQ(Read(kHKCR, "inetcall.desktophtml\\shell\\open\\command", nullptr), c.command) << c.what;
    }
}

// Follows the lookup from page key to class to open command through ReadBrowserCommand. One buffer
// serves all four steps, so each result must overwrite the one before.
TEST(PosixRegistry, TheBrowserCommandComesFromTheDesktopOpenerOrTheFile) {
    kit::SetEnv("INETCALL_REGISTRY", kit::TempPath("no-such-registry.reg").c_str());
    char command[kRegistryValueSize];
    ReadBrowserCommand(command);
    EXPECT_STREQ(command, "xdg-open \"%1\"");

    // With no .html key, the class "page" comes from .htm. The file escapes each inner quote as
    // \", and the command must come back with plain quotes around the path and %1.
    ASSERT_TRUE(kit::InstallRegistry("REGEDIT4\n[HKCR\\.htm]\n@=\"page\"\n"
                                     "[HKCR\\page\\shell\\open\\command]\n@=\"\\\"/opt/b b/web\\\" -u \\\"%1\\\"\"\n"));
    ReadBrowserCommand(command);
    EXPECT_STREQ(command, "\"/opt/b b/web\" -u \"%1\"");

    // .html exists without a value and .htm holds an empty string; neither names a class, so the
    // desktop opener returns.
    ASSERT_TRUE(kit::InstallRegistry("REGEDIT4\n[HKCR\\.html]\n[HKCR\\.htm]\n@=\"\"\n"));
    ReadBrowserCommand(command);
    EXPECT_STREQ(command, "xdg-open \"%1\"");

    // A named class rules the opener out even if it has no command. The result is an empty string,
    // which also shows that the previous command is cleared from the buffer.
    ASSERT_TRUE(kit::InstallRegistry("REGEDIT4\n[HKCR\\.html]\n@=\"page\"\n"));
    ReadBrowserCommand(command);
    EXPECT_STREQ(command, "") << "a class without an open command";
}

}  // namespace
