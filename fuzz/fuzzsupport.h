// Shared pieces of the fuzz targets: a Qt application for the targets that
// touch widgets, and a check that turns a broken promise into a crash the
// fuzzer keeps.
#pragma once

#include <QApplication>
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

// A broken contract of the code under test: print it and abort, so that
// libFuzzer saves the input.
#define FUZZ_CHECK(condition)                                                                                          \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            std::fprintf(stderr, "FUZZ_CHECK failed at %s:%d: %s\n", __FILE__, __LINE__, #condition);                  \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (0)

namespace fuzzsupport {

// One offscreen application for the whole run (widgets need one).
inline void EnsureApplication()
{
    if (QCoreApplication::instance())
        return;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = { name, nullptr };
    new QApplication(argc, argv);
}

// Reads the input front to back; past the end every read gives 0.
class Reader {
public:
    Reader(const uint8_t* data, size_t size)
        : data_(data)
        , size_(size)
    {
    }
    bool AtEnd() const { return offset_ >= size_; }
    uint8_t Byte() { return offset_ < size_ ? data_[offset_++] : 0; }
    uint16_t U16() { return uint16_t(Byte() | Byte() << 8); }
    uint32_t U32() { return uint32_t(U16()) | uint32_t(U16()) << 16; }
    QByteArray Bytes(size_t count)
    {
        const size_t n = offset_ + count <= size_ ? count : size_ - offset_;
        QByteArray out(reinterpret_cast<const char*>(data_ + offset_), int(n));
        offset_ += n;
        return out;
    }
    QByteArray Rest() { return Bytes(size_ - offset_); }

private:
    const uint8_t* data_;
    size_t size_;
    size_t offset_ = 0;
};

} // namespace fuzzsupport
