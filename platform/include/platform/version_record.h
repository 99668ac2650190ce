// The version record that the build lays into every POSIX executable, the
// counterpart of a Windows version resource. FileVersion() finds it by its
// marker and reads the four numbers that follow.
#pragma once

namespace platform {

// Marker bytes, stored scrambled so that the reader's own copy of the marker
// never appears verbatim in a binary (the reader would find itself).
constexpr unsigned char kVersionMarkerKey = 0x5A;
constexpr unsigned char kVersionMarkerScrambled[]
    = { 0x7f ^ 0x5A, 'T' ^ 0x5A, 'W' ^ 0x5A, 'V' ^ 0x5A, 'E' ^ 0x5A, 'R' ^ 0x5A, ':' ^ 0x5A };
constexpr unsigned kVersionMarkerLength = sizeof(kVersionMarkerScrambled);

} // namespace platform
