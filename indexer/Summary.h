#pragma once
// The line tavelkin-index prints when it has written a project: what the user needs to
// know to recognise the clip and check the settings against it.

#include <string>

#include "d2v/D2vProject.h"

namespace indexer {

// "<path>: <frames> frames (<duration> at <rate> fps), <width>x<height>, <aspect>,
// <film> % film, <field order>", e.g.
// "holiday.d2v: 71,912 frames (47:56 at 25 fps), 720x576, 16:9, 0 % film, top field first".
// Frames are counted as the frame source serves them (repeated fields honoured); the
// duration is m:ss or h:mm:ss, cut to the second; the rate has up to three decimals
// ("29.97"); the field order is that of the first picture, or "progressive" for an
// MPEG-1 or progressive sequence.
std::string summaryLine(const std::string& path, const d2v::Project& project);

// A span of time as the summary and the progress line show it: m:ss, or h:mm:ss from an
// hour on.
std::string clockText(unsigned long long seconds);

// `value` with a comma between thousands: 71912 -> "71,912".
std::string groupThousands(unsigned long long value);

}  // namespace indexer
