/*
 * Wraps named platform mutexes and shared memory, with names turned to Latin-1 and cut to the
 * platform limit. GetShareData keeps one process-wide mapping of the shared data block.
 * CFileMapping opens in its constructor and can be opened again later, which lets GetShareData
 * retry a block that did not exist yet.
 */
#include "sharedobjects.h"

#include "contract/names.h"

#include <cstdio>
#include <string>

namespace {

std::string ObjectName(const QString& name)
{
    std::string latin1 = name.toLatin1().toStdString();
    // Longer names are cut, not rejected, so two names that differ only past kMaxObjectName open
    // the same object.
    if (latin1.size() > platform::kMaxObjectName)
        latin1.resize(platform::kMaxObjectName);
    return latin1;
}

} // namespace

CNamedMutex::CNamedMutex(const QString& name)
    : name_(ObjectName(name))
{
}

bool CNamedMutex::Exists() const
{
    return platform::NamedMutex::Exists(name_);
}

bool CNamedMutex::Create()
{
    // The platform object is made on the first Create and reused by later calls.
    if (!mutex_)
        mutex_.reset(new platform::NamedMutex(name_));
    return mutex_->Create();
}

void CNamedMutex::Close()
{
    if (mutex_)
        mutex_->Close();
}

bool CNamedMutex::IsHeld() const
{
    // False before any Create, since no platform object exists then.
    return mutex_ && mutex_->IsHeld();
}

QString CNamedMutex::Name() const
{
    return QString::fromLatin1(name_.c_str());
}

CFileMapping::CFileMapping(const QString& name, std::size_t size, bool create)
    : name_(ObjectName(name))
    , size_(size)
    , create_(create)
{
    Open();
}

bool CFileMapping::Open()
{
    if (memory_.IsOpen())
        return true;
    if (memory_.Open(name_, size_, create_))
        return true;
    using Failure = platform::SharedMemory::Failure;
    // 64 bytes hold either fixed prefix plus any int error code.
    char text[64];
    switch (memory_.LastFailure()) {
    case Failure::Create:
        std::snprintf(text, sizeof text, "CreateFileMappingW error: %d", memory_.LastError());
        platform::DebugOutput(text);
        break;
    case Failure::Map:
        std::snprintf(text, sizeof text, "MapViewOfFile error: %d", memory_.LastError());
        platform::DebugOutput(text);
        break;
    case Failure::Open:
    case Failure::None:
        break; // a missing block is not worth a word
    }
    return false;
}

contract::ShareData* GetShareData(bool create)
{
    // Created once and never destroyed: the block lives as long as the process.
    static CFileMapping* holder
        = new CFileMapping(QString::fromLatin1(contract::kDataBlockName), contract::kShareDataSize, create);
    // A null view means earlier opening failed, so each call tries again. The create flag given on
    // the first call stays fixed for every retry.
    if (!holder->view())
        holder->Open();
    return static_cast<contract::ShareData*>(holder->view());
}
