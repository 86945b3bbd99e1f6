#pragma once
// The black-bar scan of one RGB picture (width*height*3 bytes, top row first) and the
// crop that the smallest bars of the samples give. Plain functions of the figures handed in.

#include <cstdint>

#include "engine/analysis/Analysis.h"

// A row (column) is black when at most a fiftieth of its pixels (integer division) has a
// channel above 63.
bool isBlackRow(const unsigned char* frame, int32_t width, int32_t y);
bool isBlackColumn(const unsigned char* frame, int32_t width, int32_t height, int32_t x);

// The black lines at each edge of `frame`, each scan stopping at the first line that is
// not black or at the middle of the frame.
FrameBars scanBars(const unsigned char* frame, int32_t width, int32_t height);

// The crop that border detection gives when `bars` are the smallest bars of a frame of
// `width` x `height` pixels: each bar one line larger, then made even. A crop without
// width or height when the bars meet.
CropRect cropOfBars(const FrameBars& bars, int32_t width, int32_t height);
