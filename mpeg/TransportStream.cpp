/*
 * Walks fixed-size transport packets in the shared window and hands out the video payload bytes in
 * place, without copying. Each call to next() checks the sync byte, falls back to resync() when it
 * is missing, learns PIDs from the packets it passes, and returns at the first packet with video
 * bytes. PIDs and the inside-a-video-packet flag persist between calls until restart().
 */
#include "mpeg/TransportStream.h"

#include <algorithm>

#include "mpeg/Pes.h"

namespace mpeg {

void TransportStreamReader::restart() {
    videoPid_ = audioPid_ = pcrPid_ = -1;
    inVideoPes_ = false;
}

bool TransportStreamReader::resync() {
    const size_t packetSize = packetSize_;
    const size_t sync = packetSize == 192 ? 4 : 0;
    for (;;) {
        // Four packets hold every candidate phase plus its two follow-up sync bytes; near the end
        // of the stream one whole packet is enough.
        if (!window_.fill(4 * packetSize) && !window_.fill(packetSize)) return false;
        const size_t available = window_.available();
        // Candidates are places with a whole packet after them; a sync byte there and at
        // the next two packets (as far as the stream goes) marks a packet start.
        size_t candidates = available - packetSize + 1;
        if (window_.cursor() + available < window_.end())
            candidates = std::min(candidates, packetSize);
        for (size_t first = 0; first < candidates; ++first) {
            int checked = 0;
            bool ok = true;
            for (size_t k = first + sync; ok && k < available && checked < 3; k += packetSize) {
                ok = *window_.at(k) == 0x47;
                ++checked;
            }
            if (ok) {
                window_.advance(first);
                return true;
            }
        }
        // At the end of the stream this leaves packetSize - 1 bytes, so the next fill fails and
        // the loop ends.
        window_.advance(candidates);
    }
}

bool TransportStreamReader::next(VideoPiece& piece) {
    const size_t packetSize = packetSize_;
    const size_t sync = packetSize == 192 ? 4 : 0;
    for (;;) {
        if (!window_.fill(packetSize)) return false;
        const uint8_t* packet = window_.at(sync);
        if (packet[0] != 0x47) {
            if (!resync()) return false;
            continue;
        }
        const uint64_t packetStart = window_.cursor();
        // Advancing first lets every `continue` below move on to the next packet; `packet` stays
        // valid because only fill() or restart() touches the buffer.
        window_.advance(packetSize);
        if (packet[1] & 0x80) continue;  // transport error: the packet is damaged
        const int pid = (packet[1] & 0x1F) << 8 | packet[2];
        const bool unitStart = packet[1] & 0x40;
        const int adaptation = packet[3] >> 4 & 0x3;
        // Tested before packets without payload are dropped, since a clock reference may come in
        // one. A zero length means there is no flags byte at packet[5].
        if (pcrPid_ < 0 && (adaptation & 2) && packet[4] > 0 && (packet[5] & 0x10)) pcrPid_ = pid;
        if (pid == 0x1FFF || !(adaptation & 1)) continue;
        size_t payload = 4;
        // With packet[4] = 7 the payload starts at 12 and leaves 176 bytes.
        if (adaptation & 2) payload += 1 + packet[4];
        if (payload >= 188) continue;
        const uint8_t* data = packet + payload;
        size_t size = 188 - payload;
        if (unitStart && size >= 9 && data[0] == 0 && data[1] == 0 && data[2] == 1) {
            const int id = data[3];
            if (videoPid_ < 0 && isVideoStreamId(id)) videoPid_ = pid;
            if (audioPid_ < 0 && isAudioStreamId(id)) audioPid_ = pid;
        }
        if (pid != videoPid_) continue;
        if (unitStart) {
            // Cleared first, so a rejected header also drops the continuation packets up to the
            // next unit start.
            inVideoPes_ = false;
            if (size < 9 || data[0] != 0 || data[1] != 0 || data[2] != 1) continue;
            const size_t header = 9 + data[8];
            if (header > size) continue;
            inVideoPes_ = true;
            data += header;
            size -= header;
        }
        if (!inVideoPes_ || size == 0) continue;
        piece.data = data;
        piece.size = size;
        piece.position = window_.files().locate(packetStart);
        piece.perByte = false;
        piece.vobId = piece.cellId = 0;
        return true;
    }
}

}  // namespace mpeg
