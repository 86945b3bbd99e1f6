#pragma once
// Packetised elementary stream ids and the system start codes of program streams, which
// the program and transport stream readers and the stream type detection share.

#include <cstdint>

namespace mpeg {

constexpr uint8_t kProgramEnd = 0xB9;
constexpr uint8_t kPackStart = 0xBA;
constexpr uint8_t kSystemHeader = 0xBB;
constexpr uint8_t kPrivateStream2 = 0xBF;  // DVD navigation packets

inline bool isVideoStreamId(int id) {
    return id >= 0xE0 && id <= 0xEF;
}
// MPEG audio, and private stream 1 (AC-3, DTS, LPCM on DVDs).
inline bool isAudioStreamId(int id) {
    return (id >= 0xC0 && id <= 0xDF) || id == 0xBD;
}

}  // namespace mpeg
