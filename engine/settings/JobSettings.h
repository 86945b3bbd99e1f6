#pragma once
// The user's settings, and the channel through which reading them tells the user
// something (the missing config.ini).

#include <cstdint>
#include <string>

#include "engine/settings/FieldSettings.h"

// The user's settings, copied by value between the dialog and the engine.
struct JobSettings {
    std::string jobListPath;        // VirtualDub directory + separator + "VirtualDub.jobs"
    int32_t prelines = 0;           // header lines of the job template
    int32_t postlines = 0;          // stored and edited, used by nothing
    double aviQuality = 0.0;        // bits per pixel and frame
    double inputAspectRatio = 0.0;  // display width over height of the whole source frame
    int32_t aviWidth = 0;           // output width; 0 means derived from the crop ("original")
    // "auto": each clip's display aspect comes from its .d2v flag; inputAspectRatio is
    // then unused (0).
    bool aspectFromClip = false;
    // Batch-Consensus = "crop": a batch gives the clips without choices of their own whose
    // area differs from the one its clips share that area (as --consensus does).
    bool batchConsensus = false;
    // Opt-in: config.ini holds these keys only when they differ from the defaults.
    FieldHandling fieldHandling = FieldHandling::AsCoded;
    HeightRounding heightRounding = HeightRounding::Down;
    IndexFieldOperation indexFieldOperation = IndexFieldOperation::Honour;

    bool operator==(const JobSettings& other) const;
    bool operator!=(const JobSettings& other) const { return !(*this == other); }
};

// Receives the engine's information messages (the missing config.ini). The program
// shows a message box; tests record the calls; headless runs print them.
class Notifier {
public:
    virtual ~Notifier() = default;
    virtual void information(const std::string& message, const std::string& caption) = 0;
};
