// Where named objects live. On POSIX: files of mode 0600 in a private 0700
// folder of the user; an unsafe folder is never used, and no name reaches
// outside it. Windows kernel objects need no folder.
#include "check.h"
#include "platform/platform.h"
#include "testutil.h"

#include <string>

#ifndef _WIN32
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// A runtime folder of our own for one test case.
struct FakeRuntime {
    testutil::ScratchFolder scratch;
    testutil::EnvOverride env { "XDG_RUNTIME_DIR", scratch.Path().c_str() };
    std::string ObjectFolder() const { return scratch.File("tarnwick"); }
};

mode_t ModeOf(const std::string& path)
{
    struct stat st { };
    return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

std::set<std::string> Entries(const std::string& folder)
{
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        names.insert(entry.path().filename().string());
    return names;
}

// Everything that holds a name: a mutex and a block, created and kept.
struct NamedObjects {
    platform::NamedMutex mutex;
    platform::SharedMemory memory;
    explicit NamedObjects(const std::string& name)
        : mutex(name)
    {
    }
    bool Create(const std::string& name) { return mutex.Create() && memory.Open(name, 64, true); }
};

// The object folder of `runtime` is not used: ObjectDir() names another one
// and objects made now leave no file in `looked` (the folder, or where it
// leads).
bool NotUsed(const FakeRuntime& runtime, const std::string& looked)
{
    const std::string name = testutil::UniqueName("refused");
    NamedObjects objects(name);
    objects.Create(name);
    return platform::ObjectDir() != runtime.ObjectFolder() && Entries(looked).empty();
}

} // namespace

TEST_CASE(ObjectsArePrivateFilesInPrivateFolder)
{
    FakeRuntime runtime;
    const mode_t oldMask = umask(0); // a careless umask must not loosen anything
    const std::string name = testutil::UniqueName("private");
    NamedObjects objects(name);
    const bool created = objects.Create(name);
    umask(oldMask);
    REQUIRE(created);

    CHECK_EQ(platform::ObjectDir(), runtime.ObjectFolder());
    CHECK_EQ(ModeOf(runtime.ObjectFolder()), mode_t(S_IFDIR | 0700));
    const std::set<std::string> files = Entries(runtime.ObjectFolder());
    CHECK_EQ(files.size(), std::size_t(2));
    for (const std::string& file : files) {
        check::Row row(file);
        CHECK_EQ(ModeOf(runtime.ObjectFolder() + "/" + file), mode_t(S_IFREG | 0600));
    }
}

TEST_CASE(UnsafeObjectFolderIsRefused)
{
    struct Case {
        const char* label;
        mode_t mode;
    };
    const Case cases[] = {
        { "world writable 0777", 0777 },
        { "group writable 0770", 0770 },
        { "group write only 0720", 0720 },
        { "world write only 0702", 0702 },
        { "group readable 0750", 0750 },
        { "world readable 0705", 0705 },
    };
    for (const Case& c : cases) {
        check::Row row(c.label);
        FakeRuntime runtime;
        REQUIRE(mkdir(runtime.ObjectFolder().c_str(), 0700) == 0);
        REQUIRE(chmod(runtime.ObjectFolder().c_str(), c.mode) == 0);

        CHECK(NotUsed(runtime, runtime.ObjectFolder()));
        CHECK_EQ(ModeOf(runtime.ObjectFolder()), mode_t(S_IFDIR | c.mode));
    }
}

TEST_CASE(LinkedObjectFolderIsRefused)
{
    FakeRuntime runtime;
    testutil::ScratchFolder target; // private and ours, but reached through a link
    REQUIRE(chmod(target.Path().c_str(), 0700) == 0);
    REQUIRE(symlink(target.Path().c_str(), runtime.ObjectFolder().c_str()) == 0);

    CHECK(NotUsed(runtime, target.Path()));
}

TEST_CASE(ObjectFolderOfAnotherUserIsRefused)
{
    if (geteuid() != 0) {
        check::Skip("making a folder owned by another user needs root");
        return;
    }
    FakeRuntime runtime;
    REQUIRE(mkdir(runtime.ObjectFolder().c_str(), 0700) == 0);
    REQUIRE(chown(runtime.ObjectFolder().c_str(), 65534, 65534) == 0);

    CHECK(NotUsed(runtime, runtime.ObjectFolder()));
}

TEST_CASE(WithoutRuntimeFolderAPrivateTempFolderIsUsed)
{
    testutil::EnvOverride unset("XDG_RUNTIME_DIR", nullptr);
    const std::string expected = "/tmp/tarnwick-" + std::to_string(getuid());
    CHECK_EQ(platform::ObjectDir(), expected);
    CHECK_EQ(ModeOf(expected), mode_t(S_IFDIR | 0700));
}

TEST_CASE(NamesCannotLeaveTheFolder)
{
    FakeRuntime runtime;
    const std::string tag = testutil::UniqueName("x");
    const std::string names[] = {
        "../escape-" + tag,
        "a/../../escape-" + tag,
        "..\\escape-" + tag,
        "Global\\" + tag,
        "/abs-" + tag,
        ".",
        "..",
        "nested/dir/" + tag,
    };
    for (const std::string& name : names) {
        check::Row row(name);
        const std::set<std::string> before = Entries(runtime.ObjectFolder());
        NamedObjects objects(name);
        CHECK(objects.Create(name));
        CHECK(platform::NamedMutex::Exists(name));

        const std::set<std::string> after = Entries(runtime.ObjectFolder());
        CHECK_EQ(after.size(), before.size() + 2); // one file each, directly inside
        for (const std::string& file : after) {
            if (!before.count(file))
                CHECK(fs::is_regular_file(fs::symlink_status(runtime.ObjectFolder() + "/" + file)));
        }
        CHECK_EQ(Entries(runtime.scratch.Path()), std::set<std::string> { "tarnwick" });
    }
}

#else

TEST_CASE(KernelObjectsNeedNoFolder)
{
    CHECK_EQ(platform::ObjectDir(), "");
}

#endif

int main(int argc, char** argv)
{
    return check::RunAll(argc, argv);
}
