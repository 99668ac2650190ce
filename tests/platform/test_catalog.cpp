// The provider catalog: is the redirect module's provider registered? On
// Linux a catalog file (GUIDs in braces, comments); on Windows the Winsock
// catalog.
#include "check.h"
#include "contract/names.h"
#include "platform/platform.h"
#include "testutil.h"

#include <string>

#ifndef _WIN32

#include <cctype>
#include <filesystem>

// The catalog is the providers file in a Tarnwick folder under the config home.
TEST_CASE(CatalogFileLivesInConfigFolder)
{
    testutil::ScratchFolder config;
    testutil::EnvOverride env("XDG_CONFIG_HOME", config.Path().c_str());
    CHECK_EQ(platform::ProviderCatalogLocation(), config.Path() + "/Tarnwick/providers");
}

// Each row writes the whole catalog, then asks whether the provider is installed and which module
// path its line names. A line counts only when it is not commented out by '#' and, after optional
// blanks, starts with the GUID in braces (hex in either case), followed by blanks and an absolute
// path. Installed also needs that path to be an existing file, not a folder.
TEST_CASE(ProviderIsFoundByItsGuid)
{
    testutil::ScratchFolder config;
    testutil::EnvOverride env("XDG_CONFIG_HOME", config.Path().c_str());
    // Makes the folder that the catalog file is written into.
    std::filesystem::create_directories(config.File("Tarnwick"));
    // The module the lines name: a file that exists, one in a folder with a
    // blank in its name, and one that does not exist.
    std::filesystem::create_directories(config.File("my modules"));
    const std::string module = config.File("libtarnwick-redirect.so");
    const std::string spaced = config.File("my modules/libtarnwick-redirect.so");
    const std::string missing = config.File("gone/libtarnwick-redirect.so");
    REQUIRE(testutil::WriteFile(module, "ELF"));
    REQUIRE(testutil::WriteFile(spaced, "ELF"));

    const std::string guid = contract::kRedirectProviderGuid; // {D3C21122-85E1-53F3-9BB6-23D30C7B09EF}
    // A lower-case copy of the GUID checks that hex digits match in either case.
    std::string lower = guid;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    struct Case {
        const char* label;
        std::string catalog;
        bool installed;
        std::string path; // what ProviderModulePath gives
    };
    // The path runs to the end of the line, keeping blanks inside it and dropping trailing blanks
    // and a CR. It is given even when the file is missing or is a folder, and it is empty when no
    // valid line names one. Near misses of the GUID must not match: a digit changed, bytes
    // reordered, braces left off, dashes moved, a non-hex letter, or a GUID cut short.
    const Case cases[] = {
        { "its line", guid + " " + module + "\n", true, module },
        { "lower-case hex", lower + " " + module + "\n", true, module },
        { "among others, indented", "{00000000-0000-0000-0000-000000000001} a\n\t  " + guid + "\t" + module + "  \n",
            true, module },
        { "CRLF line ends", "# catalog\r\n" + guid + " " + module + "\r\n", true, module },
        { "last line without line end", "# catalog\n" + guid + " " + module, true, module },
        { "a folder with a blank", guid + " " + spaced + "\n", true, spaced },
        { "the module file is gone", guid + " " + missing + "\n", false, missing },
        { "a folder, not a file", guid + " " + config.Path() + "\n", false, config.Path() },
        { "GUID alone", "# catalog\r\n" + guid + "\r\n", false, "" },
        { "relative path", guid + " libtarnwick-redirect.so\n", false, "" },
        { "commented out", "# " + guid + " " + module + "\n", false, "" },
        { "commented out, indented", "   #" + guid + " " + module + "\n", false, "" },
        { "other GUIDs only",
            "{D3C21122-85E1-53F3-9BB6-23D30C7B09EE} " + module + "\n{E70F1AA0-AB8B-11CF-8CA3-00805F48A192} " + module
                + "\n",
            false, "" },
        { "bytes in text order, not GUID order", "{2211C2D3-E185-F353-9BB6-23D30C7B09EF} " + module + "\n", false, "" },
        { "without braces", "D3C21122-85E1-53F3-9BB6-23D30C7B09EF " + module + "\n", false, "" },
        { "dashes misplaced", "{D3C2112-285E1-53F3-9BB6-23D30C7B09EF} " + module + "\n", false, "" },
        { "not hex", "{D3C2112G-85E1-53F3-9BB6-23D30C7B09EF} " + module + "\n", false, "" },
        { "cut short", guid.substr(0, 30) + "\n", false, "" },
        { "empty", "", false, "" },
    };
    for (const Case& c : cases) {
        check::Row row(c.label);
        // Writing replaces the previous row's catalog, so rows do not see each other's lines.
        REQUIRE(testutil::WriteFile(platform::ProviderCatalogLocation(), c.catalog));
        CHECK_EQ(platform::IsProviderInstalled(contract::kRedirectProviderId), c.installed);
        CHECK_EQ(platform::ProviderModulePath(contract::kRedirectProviderId), c.path);
    }
}

TEST_CASE(MissingCatalogMeansNotInstalled)
{
    testutil::ScratchFolder config;
    testutil::EnvOverride env("XDG_CONFIG_HOME", config.Path().c_str());
    CHECK(!platform::IsProviderInstalled(contract::kRedirectProviderId));
}

#else

// On Windows the location is a fixed label rather than a file, and the lookup asks the system's
// Winsock catalog using the 16 identifier bytes.
TEST_CASE(WinsockCatalogIsAsked)
{
    CHECK_EQ(platform::ProviderCatalogLocation(), "Winsock catalog");

    // The system's own TCP/IP provider, {E70F1AA0-AB8B-11CF-8CA3-00805F48A192}.
    const std::uint8_t tcpip[16]
        = { 0xA0, 0x1A, 0x0F, 0xE7, 0x8B, 0xAB, 0xCF, 0x11, 0x8C, 0xA3, 0x00, 0x80, 0x5F, 0x48, 0xA1, 0x92 };
    CHECK(platform::IsProviderInstalled(tcpip));

    const std::uint8_t nobody[16]
        = { 0x54, 0x57, 0x54, 0x45, 0x53, 0x54, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01 };
    // An identifier that the test expects no installed provider to carry.
    CHECK(!platform::IsProviderInstalled(nobody));
}

#endif

int main(int argc, char** argv)
{
    return check::RunAll(argc, argv);
}
