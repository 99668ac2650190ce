// File versions: the version the build gives every executable (this test's
// own is 1.0.0.0) read back from the file, and files without one.
#include "check.h"
#include "platform/platform.h"
#include "testutil.h"

#include <string>

#ifndef _WIN32
#include "platform/version_record.h"
#endif

// Reads the version through the same call used for any other file, given this test's own path.
TEST_CASE(OwnExecutableCarriesBuildVersion)
{
    std::string version;
    REQUIRE(platform::FileVersion(platform::ExecutablePath(), version));
    CHECK_EQ(version, "1.0.0.0");
}

// Every input without a version, including a missing path, a folder and an empty path, must give
// false and leave the output string as it was, which the 'untouched' value checks.
TEST_CASE(FilesWithoutVersionGiveFalse)
{
    testutil::ScratchFolder scratch;
    REQUIRE(testutil::WriteFile(scratch.File("plain.txt"), "no version in here\n"));
    REQUIRE(testutil::WriteFile(scratch.File("empty"), ""));
    const std::string files[] = {
        scratch.File("plain.txt"),
        scratch.File("empty"),
        scratch.File("missing"),
        scratch.Path(),
        testutil::HelperPath("platform_argrecorder"), // an executable built without one
        "",
    };
    for (const std::string& file : files) {
        check::Row row(file);
        std::string version = "untouched";
        CHECK(!platform::FileVersion(file, version));
        CHECK_EQ(version, "untouched");
    }
}

#ifndef _WIN32

namespace {

// Rebuilds the marker at run time by XOR-ing each byte of the scrambled table with the key.
std::string Marker()
{
    std::string marker;
    for (unsigned char c : platform::kVersionMarkerScrambled)
        marker.push_back(static_cast<char>(c ^ platform::kVersionMarkerKey));
    return marker;
}

// A record is the marker, the dotted version and one NUL byte. std::string(1, '\0') is needed
// because a "\0" literal would add nothing, since its text ends at the NUL.
std::string Record(const std::string& version)
{
    return Marker() + version + std::string(1, '\0');
}

} // namespace

TEST_CASE(VersionRecordIsFoundAndChecked)
{
    struct Case {
        const char* label;
        std::string content;
        bool found;
        std::string version;
    };
    const std::string padding(1000, 'x');
    // A version needs exactly four dot-separated numbers, which may be as large as 65535, with a
    // NUL right after. A bad record is passed over and the search goes on, so a later good one is
    // still found. The last two rows start a record 3 bytes before offset 65536 and place another
    // far past it.
    const Case cases[] = {
        { "record alone", Record("2.3.4.5"), true, "2.3.4.5" },
        { "record inside other bytes", padding + Record("65535.0.12.7") + padding, true, "65535.0.12.7" },
        { "three numbers", Record("2.3.4"), false, "" },
        { "five numbers", Record("1.2.3.4.5"), false, "" },
        { "trailing letter", Record("1.2.3.4x"), false, "" },
        { "empty number", Record("1..2.3"), false, "" },
        { "no terminator at end of file", Marker() + "1.2.3.4", false, "" },
        { "broken marker first, then a record", Marker() + "junk" + '\0' + Record("7.8.9.10"), true, "7.8.9.10" },
        { "record across the read chunks", std::string(65536 - 3, 'y') + Record("4.3.2.1"), true, "4.3.2.1" },
        { "record after the first chunk", std::string(200000, 'z') + Record("9.9.9.9"), true, "9.9.9.9" },
    };
    testutil::ScratchFolder scratch;
    for (const Case& c : cases) {
        check::Row row(c.label);
        REQUIRE(testutil::WriteFile(scratch.File("file"), c.content));
        std::string version;
        CHECK_EQ(platform::FileVersion(scratch.File("file"), version), c.found);
        // Rows that expect no record check only the return value.
        if (c.found)
            CHECK_EQ(version, c.version);
    }
}

#else

// The fixed part of the resource counts, not the text one: the product
// version and the "FileVersion" string (9.9.9.9) differ on purpose.
TEST_CASE(FileVersionFieldsInOrder)
{
    std::string version;
    REQUIRE(platform::FileVersion(testutil::HelperPath("platform_versioned"), version));
    CHECK_EQ(version, "65535.0.12.7");
}

#endif

int main(int argc, char** argv)
{
    return check::RunAll(argc, argv);
}
