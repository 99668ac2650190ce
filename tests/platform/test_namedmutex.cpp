// Named mutexes: a name exists exactly while some process holds a handle,
// Exists() never takes one, and a killed holder releases its handle at once.
#include "check.h"
#include "integritylabel.h"
#include "platform/platform.h"
#include "testutil.h"

#include <string>

using platform::NamedMutex;
using testutil::UniqueName;

TEST_CASE(CreateExistsClose)
{
    const std::string name = UniqueName("mutex");
    CHECK(!NamedMutex::Exists(name));

    NamedMutex mutex(name);
    CHECK(!mutex.IsHeld());
    REQUIRE(mutex.Create());
    CHECK(mutex.IsHeld());
    CHECK(NamedMutex::Exists(name));
    CHECK(mutex.Create()); // again while held: still one handle
    CHECK_EQ(mutex.Name(), name);

    mutex.Close();
    CHECK(!mutex.IsHeld());
    CHECK(!NamedMutex::Exists(name));
    mutex.Close(); // closing twice is harmless
    CHECK(mutex.Create());
    CHECK(NamedMutex::Exists(name));
}

TEST_CASE(ExistsNeverAcquires)
{
    const std::string name = UniqueName("mutex");
    CHECK(!NamedMutex::Exists(name));
    CHECK(!NamedMutex::Exists(name)); // the first look did not create it

    {
        NamedMutex holder(name);
        REQUIRE(holder.Create());
        for (int i = 0; i < 3; ++i)
            CHECK(NamedMutex::Exists(name));
    }
    // Had any Exists() call kept a handle, the name would still exist.
    CHECK(!NamedMutex::Exists(name));
}

TEST_CASE(TwoHandlesInOneProcess)
{
    const std::string name = UniqueName("mutex");
    NamedMutex first(name);
    NamedMutex second(name);
    REQUIRE(first.Create());
    REQUIRE(second.Create());

    first.Close();
    CHECK(NamedMutex::Exists(name)); // the second handle still holds it
    second.Close();
    CHECK(!NamedMutex::Exists(name));
}

TEST_CASE(DifferentNamesAreDifferentMutexes)
{
    const std::string name = UniqueName("mutex");
    NamedMutex mutex(name);
    REQUIRE(mutex.Create());
    CHECK(!NamedMutex::Exists(name + "x"));
    CHECK(!NamedMutex::Exists(name.substr(0, name.size() - 1)));
}

TEST_CASE(NamesWithSeparatorsStayDistinct)
{
    const std::string tag = UniqueName("");
    const std::string names[] = { "a/b" + tag, "a_b" + tag, "a%2Fb" + tag, "a.b" + tag, "a:b" + tag };
    for (const std::string& name : names) {
        check::Row row(name);
        NamedMutex mutex(name);
        REQUIRE(mutex.Create());
        for (const std::string& other : names)
            CHECK_EQ(NamedMutex::Exists(other), other == name);
    }
}

TEST_CASE(HeldByAnotherProcessUntilKilled)
{
    testutil::ScratchFolder scratch;
    const std::string name = UniqueName("mutex");
    testutil::ChildProcess child;
    REQUIRE(testutil::StartHelper(child, { "hold-mutex", name, scratch.File("ready") }, scratch.File("ready")));

    CHECK(NamedMutex::Exists(name));
    CHECK(NamedMutex::Exists(name)); // looking did not take it from the holder

    child.Kill(); // kill -9: the holder gets no chance to clean up
    CHECK(!NamedMutex::Exists(name));
}

TEST_CASE(OwnHandleOutlivesKilledHolder)
{
    testutil::ScratchFolder scratch;
    const std::string name = UniqueName("mutex");
    testutil::ChildProcess child;
    REQUIRE(testutil::StartHelper(child, { "hold-mutex", name, scratch.File("ready") }, scratch.File("ready")));

    NamedMutex mine(name);
    REQUIRE(mine.Create()); // opens the child's mutex
    child.Kill();
    CHECK(NamedMutex::Exists(name));
    mine.Close();
    CHECK(!NamedMutex::Exists(name));
}

TEST_CASE(UnusableNamesAreRefused)
{
    std::string longest = UniqueName("mutex");
    longest.resize(platform::kMaxObjectName, 'm');
    const std::string tooLong = longest + "m";

    NamedMutex longestMutex(longest);
    CHECK(longestMutex.Create());
    CHECK(NamedMutex::Exists(longest));

    NamedMutex tooLongMutex(tooLong);
    CHECK(!tooLongMutex.Create());
    CHECK(!tooLongMutex.IsHeld());
    CHECK(!NamedMutex::Exists(tooLong));

    NamedMutex unnamed("");
    CHECK(!unnamed.Create());
    CHECK(!NamedMutex::Exists(""));
}

#ifdef _WIN32

TEST_CASE(MutexCarriesLowIntegrityLabel)
{
    const std::string name = UniqueName("mutex");
    NamedMutex mutex(name);
    REQUIRE(mutex.Create());
    testutil::CheckOpenedHasLowIntegrityLabel(OpenMutexW(READ_CONTROL, FALSE, testutil::Widen(name).c_str()));
}

#endif

int main(int argc, char** argv)
{
    return check::RunAll(argc, argv);
}
