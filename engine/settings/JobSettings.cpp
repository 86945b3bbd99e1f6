/*
 * Compares two settings by value, field by field; operator!= negates the result.
 */
#include "engine/settings/JobSettings.h"

// A new field must be added here, or a change to it goes unseen. Doubles are compared exactly:
// 1.777778 differs from 16.0 / 9.0.
bool JobSettings::operator==(const JobSettings& other) const {
    return jobListPath == other.jobListPath && prelines == other.prelines &&
           postlines == other.postlines && aviQuality == other.aviQuality &&
           inputAspectRatio == other.inputAspectRatio && aviWidth == other.aviWidth &&
           aspectFromClip == other.aspectFromClip && fieldHandling == other.fieldHandling &&
           heightRounding == other.heightRounding &&
           indexFieldOperation == other.indexFieldOperation &&
           batchConsensus == other.batchConsensus;
}
