// Named shared memory: zero-filled at creation, shared by name between
// handles and processes, gone when the last holder goes (also by kill -9).
#include "check.h"
#include "integritylabel.h"
#include "platform/platform.h"
#include "testutil.h"

#include <cstring>
#include <string>

using platform::SharedMemory;
using testutil::UniqueName;

namespace {

// Requires at least one byte, so a block that failed to open or has size 0 never passes as all
// zero: with Size() 0 the loop is skipped and the result is false.
bool AllBytesAre(const SharedMemory& memory, unsigned char value)
{
    // Reads exactly Size() bytes through Data(), so the caller must pass an open block.
    const auto* bytes = static_cast<const unsigned char*>(memory.Data());
    for (std::size_t i = 0; i < memory.Size(); ++i)
        if (bytes[i] != value)
            return false;
    return memory.Size() > 0;
}

} // namespace

TEST_CASE(CreateGivesZeroFilledBlock)
{
    // The sizes are one byte, exactly one 4096-byte page, and 33276 = 8 * 4096 + 508, which is not
    // a page multiple, so Size() must report the size asked for, not a rounded one.
    for (std::size_t size : { std::size_t(1), std::size_t(4096), std::size_t(33276) }) {
        check::Row row(std::to_string(size) + " bytes");
        SharedMemory memory;
        REQUIRE(memory.Open(UniqueName("shm"), size, true));
        CHECK(memory.IsOpen());
        CHECK_EQ(memory.Size(), size);
        CHECK(AllBytesAre(memory, 0));
        CHECK(memory.LastFailure() == SharedMemory::Failure::None);
    }
}

TEST_CASE(OpenExistingSharesTheBytes)
{
    const std::string name = UniqueName("shm");
    SharedMemory creator;
    REQUIRE(creator.Open(name, 4096, true));
    // The 23 bytes are the 22 characters plus the terminating NUL, so the std::string reads below
    // stop at the end of the text.
    std::memcpy(creator.Data(), "written by the creator", 23);

    SharedMemory opener;
    REQUIRE(opener.Open(name, 4096, false));
    // The two handles map the block at different addresses, so the byte written at 4095 showing up
    // in the creator proves the bytes themselves are shared.
    CHECK(opener.Data() != creator.Data());
    // An opener is only held to at least the size it asked for.
    CHECK(opener.Size() >= 4096);
    CHECK_EQ(std::string(static_cast<const char*>(opener.Data())), "written by the creator");

    // Writes the last byte of the 4096 requested, so sharing is checked up to the end of the
    // block.
    static_cast<char*>(opener.Data())[4095] = 'z';
    CHECK_EQ(static_cast<const char*>(creator.Data())[4095], 'z');

    // Creating an existing block opens it and keeps its contents.
    SharedMemory second;
    // With create set on a name that already exists, the open joins the block instead of
    // zero-filling it.
    REQUIRE(second.Open(name, 4096, true));
    CHECK_EQ(std::string(static_cast<const char*>(second.Data())), "written by the creator");
}

TEST_CASE(JoiningCreatorGetsTheExistingSize)
{
    const std::string name = UniqueName("shm");
    SharedMemory first;
    REQUIRE(first.Open(name, 4096, true));
    SharedMemory bigger;
    // Asking for 3 * 4096 = 12288 bytes when a 4096-byte block already exists still gives Size()
    // 4096.
    REQUIRE(bigger.Open(name, 3 * 4096, true));
    CHECK_EQ(bigger.Size(), std::size_t(4096)); // never a view past the real block
}

TEST_CASE(OpenAgainKeepsTheSameView)
{
    SharedMemory memory;
    REQUIRE(memory.Open(UniqueName("shm"), 4096, true));
    void* view = memory.Data();
    // A second Open on an object that is already open returns true and changes nothing: it keeps
    // the first name, size and view, and ignores the new name and the 8192.
    CHECK(memory.Open("another name", 8192, true));
    CHECK(memory.Data() == view);
    CHECK_EQ(memory.Size(), std::size_t(4096));
}

TEST_CASE(OpenMissingFailsSilentlyThenSucceedsLater)
{
    const std::string name = UniqueName("shm");
    SharedMemory late;
    {
#ifndef _WIN32
        // Captures stderr so the test can show that a failed open prints nothing there.
        testutil::StderrCapture output;
#endif
        CHECK(!late.Open(name, 4096, false));
#ifndef _WIN32
        CHECK_EQ(output.Text(), "");
#endif
    }
    CHECK(!late.IsOpen());
    CHECK(late.Data() == nullptr);
    // The failed open is recorded as Failure::Open with a nonzero error. The later success on the
    // same object resets them to None and 0.
    CHECK(late.LastFailure() == SharedMemory::Failure::Open);
    CHECK(late.LastError() != 0);

    SharedMemory creator;
    REQUIRE(creator.Open(name, 4096, true));
    static_cast<char*>(creator.Data())[0] = 7;
    REQUIRE(late.Open(name, 4096, false));
    CHECK_EQ(static_cast<const char*>(late.Data())[0], char(7));
    CHECK(late.LastFailure() == SharedMemory::Failure::None);
    CHECK_EQ(late.LastError(), 0);
}

TEST_CASE(BadRequestsAreRefused)
{
    // longest is padded to exactly kMaxObjectName characters, so adding one more character goes
    // past the limit. atLimit at the end shows the limit itself is accepted.
    std::string longest = UniqueName("shm");
    longest.resize(platform::kMaxObjectName, 's');
    struct Case {
        const char* label;
        std::string name;
        std::size_t size;
        bool create;
        SharedMemory::Failure failure;
    };
    // An overlong name fails as Create or as Open, following the create flag. An empty name and
    // size 0 are both refused when creating. Every refusal leaves a nonzero LastError.
    const Case cases[] = {
        { "name too long, create", longest + "s", 4096, true, SharedMemory::Failure::Create },
        { "name too long, open", longest + "s", 4096, false, SharedMemory::Failure::Open },
        { "empty name", "", 4096, true, SharedMemory::Failure::Create },
        { "size 0", UniqueName("shm"), 0, true, SharedMemory::Failure::Create },
    };
    for (const Case& c : cases) {
        check::Row row(c.label);
        SharedMemory memory;
        CHECK(!memory.Open(c.name, c.size, c.create));
        CHECK(!memory.IsOpen());
        CHECK(memory.LastFailure() == c.failure);
        CHECK(memory.LastError() != 0);
    }

    SharedMemory atLimit;
    CHECK(atLimit.Open(longest, 4096, true));
}

TEST_CASE(BlockOfAnotherProcess)
{
    testutil::ScratchFolder scratch;
    const std::string name = UniqueName("shm");
    testutil::ChildProcess child;
    // The helper holds a 4096-byte block under this name, and AllBytesAre below expects every byte
    // to be 171.
    REQUIRE(testutil::StartBlockHolder(child, name, 4096, 171, scratch.File("ready")));

    SharedMemory memory;
    REQUIRE(memory.Open(name, 4096, false));
    CHECK(AllBytesAre(memory, 171));

    // We map it too, so it outlives the child.
    child.Kill();
    // After the kill, the block is still mapped by memory, so this fresh open finds it with the
    // child's bytes intact.
    SharedMemory again;
    REQUIRE(again.Open(name, 4096, false));
    CHECK(AllBytesAre(again, 171));
}

TEST_CASE(FreshBlockAfterLastHolderKilled)
{
    testutil::ScratchFolder scratch;
    const std::string name = UniqueName("shm");
    testutil::ChildProcess child;
    REQUIRE(testutil::StartBlockHolder(child, name, 8192, 90, scratch.File("ready")));
    // The child was the only holder. After the kill, opening fails, and creating gives a new
    // zero-filled block of the newly asked 4096 bytes, not the old 8192 bytes of 90.
    child.Kill();

    SharedMemory opener;
    CHECK(!opener.Open(name, 4096, false));
    CHECK(opener.LastFailure() == SharedMemory::Failure::Open);

    SharedMemory creator;
    REQUIRE(creator.Open(name, 4096, true));
    CHECK_EQ(creator.Size(), std::size_t(4096));
    CHECK(AllBytesAre(creator, 0));
}

// Another process keeps trying to open a block whose holder is gone, as a
// service waiting for the client's block does. Its attempts must never make
// a creator take the leftover bytes for a live block.
TEST_CASE(OpenersOfGoneBlockDoNotHandItToCreator)
{
    testutil::ScratchFolder scratch;
    // Each round uses a fresh name and fresh ready files, and repeats the race between the open
    // loop and the creator.
    for (int round = 0; round < 20; ++round) {
        check::Row row("round " + std::to_string(round));
        const std::string name = UniqueName("shm");
        const std::string ready = scratch.File("ready" + std::to_string(round));
        {
            testutil::ChildProcess holder;
            // The holder is killed as it leaves this scope, so its block has no holder left.
            REQUIRE(testutil::StartBlockHolder(holder, name, 4096, 90, ready));
        } // killed: the block is gone, its bytes left behind
        testutil::ChildProcess opener;
        // The helper keeps trying to open the name. The ready + "b" file tells the test it is
        // running before the creator starts.
        REQUIRE(testutil::StartHelper(opener, { "open-shm-loop", name, ready + "b" }, ready + "b"));

        SharedMemory creator;
        REQUIRE(creator.Open(name, 4096, true));
        // Zeros, not the dead holder's 90s, prove that no opener attempt revived the old contents.
        CHECK(AllBytesAre(creator, 0));
    }
}

#ifdef _WIN32

TEST_CASE(BlockCarriesLowIntegrityLabel)
{
    const std::string name = UniqueName("shm");
    SharedMemory memory;
    REQUIRE(memory.Open(name, 4096, true));
    // READ_CONTROL asks only for the security descriptor, which is enough to read the integrity
    // label.
    testutil::CheckOpenedHasLowIntegrityLabel(OpenFileMappingW(READ_CONTROL, FALSE, testutil::Widen(name).c_str()));
}

#endif

int main(int argc, char** argv)
{
    return check::RunAll(argc, argv);
}
