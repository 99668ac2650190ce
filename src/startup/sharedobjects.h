// Wrappers for the named objects shared with other processes, and the
// process-wide accessor of the shared data block.
#pragma once

#include "contract/sharedata.h"
#include "platform/platform.h"

#include <QString>
#include <cstddef>
#include <memory>

// A named mutex, as the single-instance guard and the service's running
// marker use it.
class CNamedMutex {
public:
    explicit CNamedMutex(const QString& name);
    // A mutex of this name exists (held by any process); never acquires it.
    bool Exists() const;
    // Creates it not owned, or opens the existing one; both are success.
    bool Create();
    void Close();
    bool IsHeld() const;
    QString Name() const;

private:
    std::string name_; // at most 127 characters are kept
    std::unique_ptr<platform::NamedMutex> mutex_;
};

// A named file mapping with one view. Open() may be called any number of
// times; once mapped it returns true at once. Failures to create or map are
// written to the debugger output; a missing mapping opened without create
// fails silently. The view lives until the object is destroyed.
class CFileMapping {
public:
    CFileMapping(const QString& name, std::size_t size, bool create);
    bool Open();
    void* view() const { return memory_.Data(); }
    // What is mapped: the block's real size, which may exceed the size asked for.
    std::size_t mappedSize() const { return memory_.Size(); }
    bool create() const { return create_; }

private:
    std::string name_;
    std::size_t size_;
    bool create_;
    platform::SharedMemory memory_;
};

// The shared data block. The first call decides whether it is created; later
// calls only retry opening. Null when it was neither created nor opened.
contract::ShareData* GetShareData(bool create);
