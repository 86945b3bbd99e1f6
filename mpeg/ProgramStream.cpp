#include "mpeg/ProgramStream.h"

#include <algorithm>

#include "mpeg/MpegSyntax.h"
#include "mpeg/Pes.h"

namespace mpeg {

void ProgramStreamReader::restart() {
    packPosition_ = window_.cursor();
    videoStreamId_ = -1;
    vobId_ = cellId_ = 0;
}

bool ProgramStreamReader::resync() {
    // Packet payloads can hold any bytes; only a pack header is a safe place to start over.
    for (;;) {
        if (!window_.fill(4)) return false;
        const size_t available = window_.available();
        const uint8_t* data = window_.at(0);
        size_t from = 0;
        while (from < available) {
            const size_t hit = findStartCode(data + from, available - from);
            if (hit == available - from) break;
            if (data[from + hit + 3] == kPackStart) {
                window_.advance(from + hit);
                return true;
            }
            from += hit + 3;
        }
        // Keep the last three bytes: they may begin a start code.
        const size_t keep = std::min<size_t>(3, available);
        window_.advance(available - keep);
        if (window_.cursor() + keep >= window_.end()) return false;
        if (!window_.fill(keep + 1)) return false;
    }
}

void ProgramStreamReader::noteNavigation(const uint8_t* payload, size_t size) {
    // A DVD DSI packet: substream 01, then the general information whose 25th and 26th
    // bytes are the VOB id and whose 28th is the cell id.
    if (size < 1 + 28 || payload[0] != 0x01) return;
    const uint8_t* gi = payload + 1;
    vobId_ = gi[24] << 8 | gi[25];
    cellId_ = gi[27];
}

bool ProgramStreamReader::next(VideoPiece& piece) {
    bool synced = true;
    for (;;) {
        if (!synced && !resync()) return false;
        synced = false;
        if (!window_.fill(4)) return false;
        const uint8_t* p = window_.at(0);
        if (p[0] != 0 || p[1] != 0 || p[2] != 1 || p[3] < kProgramEnd) continue;
        const uint8_t code = p[3];
        if (code == kProgramEnd) {
            window_.advance(4);
            synced = true;
            continue;
        }
        if (code == kPackStart) {
            if (!window_.fill(12)) return false;
            p = window_.at(0);
            size_t size = 0;
            if ((p[4] & 0xC0) == 0x40) {  // MPEG-2 pack header
                if (!window_.fill(14)) return false;
                p = window_.at(0);
                size = 14 + (p[13] & 0x07);
            } else if ((p[4] & 0xF0) == 0x20) {  // MPEG-1 pack header
                size = 12;
            } else {
                window_.advance(4);
                continue;
            }
            packPosition_ = window_.cursor();
            window_.advance(size);
            synced = true;
            continue;
        }
        if (!window_.fill(6)) return false;
        p = window_.at(0);
        const size_t length = static_cast<size_t>(p[4]) << 8 | p[5];
        size_t total = 6 + length;
        bool truncated = false;
        if (!window_.fill(total)) {
            // The last packet of a cut stream: take what there is.
            total =
                static_cast<size_t>(std::min<uint64_t>(total, window_.end() - window_.cursor()));
            truncated = true;
        }
        p = window_.at(0);
        piece.size = 0;
        if (code == kPrivateStream2) {
            noteNavigation(p + 6, total - 6);
        } else if (isVideoStreamId(code) && (videoStreamId_ < 0 || videoStreamId_ == code)) {
            size_t header = 6;
            if (total > 6 && (p[6] & 0xC0) == 0x80) {  // MPEG-2 packet header
                header = total > 8 ? 9 + p[8] : total + 1;
            } else {  // MPEG-1 packet header: stuffing, STD buffer, time stamps
                while (header < total && p[header] == 0xFF && header < 6 + 16) ++header;
                if (header < total && (p[header] & 0xC0) == 0x40) header += 2;
                if (header < total) {
                    if ((p[header] & 0xF0) == 0x20)
                        header += 5;
                    else if ((p[header] & 0xF0) == 0x30)
                        header += 10;
                    else if (p[header] == 0x0F)
                        header += 1;
                    else
                        header = total + 1;  // not a valid header
                }
            }
            if (header <= total) {
                videoStreamId_ = code;
                piece.data = p + header;
                piece.size = total - header;
                piece.position = window_.files().locate(packPosition_);
                piece.perByte = false;
                piece.vobId = vobId_;
                piece.cellId = cellId_;
            }
        }
        window_.advance(total);
        synced = !truncated;
        if (piece.size > 0) return true;
        if (truncated) return false;
    }
}

}  // namespace mpeg
