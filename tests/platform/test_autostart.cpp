// Starting with the session: set, query and remove the entry; on Linux an XDG
// autostart file whose Exec line a desktop reads back as the same program.
#include "check.h"
#include "platform/platform.h"
#include "testutil.h"

#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

using testutil::UniqueName;

// Uses the real session's autostart store, so the entry must be absent before Set, present after
// it, and gone after Remove.
TEST_CASE(SetHasRemoveRoundTrip)
{
    const std::string name = UniqueName("TarnwickTest");
    CHECK(!platform::HasAutoStart(name));
    REQUIRE(platform::SetAutoStart(name, platform::ExecutablePath()));
    CHECK(platform::HasAutoStart(name));
    CHECK(!platform::HasAutoStart(name + "x"));

    CHECK(platform::SetAutoStart(name, platform::ExecutablePath())); // again: replaced, still one entry
    CHECK(platform::HasAutoStart(name));

    CHECK(platform::RemoveAutoStart(name));
    CHECK(!platform::HasAutoStart(name));
    CHECK(platform::RemoveAutoStart(name)); // a missing entry is no error
}

// An empty name is refused by every call: Set and Remove report false, Has stays false, and
// AutoStartLocation gives no location.
TEST_CASE(EmptyNameIsNeverAnEntry)
{
    CHECK(!platform::HasAutoStart(""));
    CHECK(!platform::SetAutoStart("", platform::ExecutablePath()));
    CHECK(!platform::HasAutoStart(""));
    CHECK(!platform::RemoveAutoStart(""));
    CHECK_EQ(platform::AutoStartLocation(""), "");
}

#ifndef _WIN32

namespace {

// Searching for a newline, the key and '=' skips the first line and keeps X-Name from matching
// Name. The value runs to the next newline; if there is none, find gives npos and substr keeps the
// rest. An absent key gives '<missing>', so a failed check still shows readable text.
std::string ValueOf(const std::string& entry, const std::string& key)
{
    const std::string prefix = "\n" + key + "=";
    const std::size_t at = entry.find(prefix);
    if (at == std::string::npos)
        return "<missing>";
    const std::size_t start = at + prefix.size();
    return entry.substr(start, entry.find('\n', start) - start);
}

} // namespace

TEST_CASE(EntryLivesInConfigAutostartFolder)
{
    testutil::ScratchFolder config;
    testutil::EnvOverride env("XDG_CONFIG_HOME", config.Path().c_str());
    CHECK_EQ(platform::AutoStartLocation("Tarnwick"), config.Path() + "/autostart/Tarnwick.desktop");

    REQUIRE(platform::SetAutoStart("Tarnwick", "/opt/tarnwick/tarnwick"));
    CHECK(platform::PathExists(config.File("autostart/Tarnwick.desktop")));
    REQUIRE(platform::RemoveAutoStart("Tarnwick"));
    CHECK(!platform::PathExists(config.File("autostart/Tarnwick.desktop")));
}

// Uses the real config home and removes its entry at the end. A path with a blank comes back in
// Exec wrapped in double quotes.
TEST_CASE(DesktopEntryContent)
{
    const std::string name = UniqueName("Tarnwick");
    REQUIRE(platform::SetAutoStart(name, "/opt/My Apps/tarnwick"));
    const std::string entry = testutil::ReadFile(platform::AutoStartLocation(name));
    CHECK_EQ(entry.substr(0, 16), "[Desktop Entry]\n");
    CHECK_EQ(ValueOf(entry, "Type"), "Application");
    CHECK_EQ(ValueOf(entry, "Name"), name);
    CHECK_EQ(ValueOf(entry, "Exec"), "\"/opt/My Apps/tarnwick\"");
    CHECK_EQ(ValueOf(entry, "Terminal"), "false");
    CHECK_EQ(ValueOf(entry, "X-GNOME-Autostart-enabled"), "true");
    CHECK_EQ(entry.back(), '\n');
    platform::RemoveAutoStart(name);
}

// Exec is a string value holding a quoted command line: reserved characters
// need quotes, \ " ` $ inside quotes a backslash, which the string escaping
// then doubles, and % is a field code unless doubled.
TEST_CASE(ExecLineQuotesTheProgramPath)
{
    struct Case {
        std::string path;
        std::string exec;
    };
    // Expected values are C++ literals, so the file holds half the backslashes shown. For
    // /opt/a$b/t the file holds "/opt/a\\$b/t": the quoting adds one backslash and the string
    // escaping doubles it. A backslash in the path becomes four, and a double quote gets two
    // before it. A single quote or ; & | ( ) only adds the quotes, and % is doubled with or
    // without quotes.
    const Case cases[] = {
        { "/opt/tarnwick/tarnwick", "/opt/tarnwick/tarnwick" },
        { "/opt/My Apps/tarnwick", "\"/opt/My Apps/tarnwick\"" },
        { "/opt/a$b/t", "\"/opt/a\\\\$b/t\"" },
        { "/opt/back\\slash/t", "\"/opt/back\\\\\\\\slash/t\"" },
        { "/opt/say \"hi\"/t", "\"/opt/say \\\\\"hi\\\\\"/t\"" },
        { "/opt/tick`/t", "\"/opt/tick\\\\`/t\"" },
        { "/opt/it's/t", "\"/opt/it's/t\"" },
        { "/opt/a;b&c|d/t", "\"/opt/a;b&c|d/t\"" },
        { "/opt/(x)<y>~*?#/t", "\"/opt/(x)<y>~*?#/t\"" },
        { "/opt/50%/t", "/opt/50%%/t" },
        { "/opt/50% off/t", "\"/opt/50%% off/t\"" },
    };
    const std::string name = UniqueName("Tarnwick");
    for (const Case& c : cases) {
        check::Row row(c.path);
        REQUIRE(platform::SetAutoStart(name, c.path));
        CHECK_EQ(ValueOf(testutil::ReadFile(platform::AutoStartLocation(name)), "Exec"), c.exec);
    }
    platform::RemoveAutoStart(name);
}

TEST_CASE(EmptyPathMeansThisProgram)
{
    const std::string name = UniqueName("Tarnwick");
    REQUIRE(platform::SetAutoStart(name, ""));
    const std::string self = platform::ExecutablePath();
    // Any of these characters makes Exec differ from the bare path, through quotes, backslashes or
    // a doubled %. The entry is removed before skipping because the test returns right after.
    if (self.find_first_of(" \"'\\><~|&;$*?#()`%") != std::string::npos) {
        platform::RemoveAutoStart(name);
        check::Skip("the build folder's path needs quoting in Exec");
        return;
    }
    CHECK_EQ(ValueOf(testutil::ReadFile(platform::AutoStartLocation(name)), "Exec"), self);
    platform::RemoveAutoStart(name);
}

// Line breaks or tabs in the path, and a name with a newline or one pointing out of the folder,
// must make Set report false and leave nothing under that name.
TEST_CASE(UnsafeEntriesAreRefused)
{
    struct Case {
        const char* label;
        std::string name;
        std::string path;
    };
    const std::string name = UniqueName("Tarnwick");
    const Case cases[] = {
        { "newline in path", name, "/opt/x\nTerminal=true" },
        { "carriage return in path", name, "/opt/x\ry" },
        { "tab in path", name, "/opt/tab\there" },
        { "newline in name", name + "\nExec=/bin/false", "/opt/tarnwick" },
        { "slash in name", "../" + name, "/opt/tarnwick" },
        { "dot dot name", "..", "/opt/tarnwick" },
    };
    for (const Case& c : cases) {
        check::Row row(c.label);
        CHECK(!platform::SetAutoStart(c.name, c.path));
        CHECK(!platform::HasAutoStart(c.name));
    }
    CHECK(!platform::HasAutoStart(name));
}

#else

namespace {

const wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// Reads REG_SZ data into a 1024-character buffer, with size counted in bytes. An absent value,
// another type, or data too long for the buffer all give '<missing>'.
std::wstring RunValue(const std::string& name)
{
    wchar_t data[1024] = {};
    DWORD size = sizeof data;
    if (RegGetValueW(HKEY_CURRENT_USER, kRunKey, testutil::Widen(name).c_str(), RRF_RT_REG_SZ, nullptr, data, &size)
        != ERROR_SUCCESS)
        return L"<missing>";
    return data;
}

// With terminated false, the byte count leaves out the trailing NUL: L"NoVal" is stored as 10
// bytes instead of 12.
void SetRunValue(const std::string& name, const std::wstring& data, bool terminated = true)
{
    RegSetKeyValueW(HKEY_CURRENT_USER, kRunKey, testutil::Widen(name).c_str(), REG_SZ, data.c_str(),
        static_cast<DWORD>((data.size() + (terminated ? 1 : 0)) * sizeof(wchar_t)));
}

} // namespace

// Forward slashes are stored as backslashes, and the location names the Run key plus the value
// name. An empty path stores this program's own path, and Remove deletes the value.
TEST_CASE(RunValueHoldsThePathWithBackslashes)
{
    const std::string name = UniqueName("TarnwickTest");
    REQUIRE(platform::SetAutoStart(name, "C:/Program Files/Tarnwick/tarnwick.exe"));
    CHECK(RunValue(name) == L"C:\\Program Files\\Tarnwick\\tarnwick.exe");
    CHECK_EQ(platform::AutoStartLocation(name),
        "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\\" + name);

    REQUIRE(platform::SetAutoStart(name, ""));
    CHECK(RunValue(name) == testutil::Widen(platform::ExecutablePath()));
    platform::RemoveAutoStart(name);
    CHECK(RunValue(name) == L"<missing>");
}

// A value read as the text "NoVal" is the reader's default for a missing one.
TEST_CASE(NoValDataCountsAsAbsent)
{
    struct Case {
        const char* label;
        std::wstring data;
        bool terminated;
        bool present;
    };
    // The embedded-NUL row gives length 7 so the text after the NUL is kept. Only an exact,
    // case-sensitive NoVal before any NUL counts as absent.
    const Case cases[] = {
        { "NoVal", L"NoVal", true, false },
        { "NoVal stored without its terminator", L"NoVal", false, false },
        { "NoVal, more after a NUL", std::wstring(L"NoVal\0x", 7), true, false },
        { "NoVal2", L"NoVal2", true, true },
        { "noval", L"noval", true, true },
        { "empty text", L"", true, true },
    };
    const std::string name = UniqueName("TarnwickTest");
    for (const Case& c : cases) {
        check::Row row(c.label);
        SetRunValue(name, c.data, c.terminated);
        CHECK_EQ(platform::HasAutoStart(name), c.present);
    }
    platform::RemoveAutoStart(name);
    CHECK(!platform::HasAutoStart(name));
}

#endif

int main(int argc, char** argv)
{
    return check::RunAll(argc, argv);
}
