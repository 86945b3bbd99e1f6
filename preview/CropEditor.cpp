/*
 * Moves one edge of a clip's picture area at a time and decides whether the resulting crop may be
 * saved. Key presses select an edge or, for a shifted arrow, go through moved() to placed(), which
 * does the rounding and limiting. These only propose a new area: m_area changes in setArea()
 * alone, so an accepted area must be handed back before the next step can build on it. The two
 * functions at the end work on a finished analysis and share no state with the editor.
 */
#include "preview/CropEditor.h"

#include <algorithm>
#include <stdexcept>

#include "engine/core/Format.h"
#include "engine/settings/ClipChoices.h"
#include "engine/settings/SettingsChecks.h"

namespace preview {

void CropEditor::setFrame(int32_t width, int32_t height) {
    // Integer division drops an odd last row or column, 719 becoming 718, so the right and bottom
    // limits in placed() are even too.
    m_width = width / 2 * 2;
    m_height = height / 2 * 2;
}

std::optional<CropRect> CropEditor::placed(Edge edge, int32_t position) const {
    // Also covers an editor whose frame has not been set, since both sizes start at 0.
    if (m_width < smallestArea || m_height < smallestArea) return std::nullopt;
    int32_t left = m_area.left, top = m_area.top;
    int32_t right = m_area.left + m_area.width, bottom = m_area.top + m_area.height;
    // Rounds toward zero, so 75 becomes 74; a negative position is raised to 0 in the top and left
    // cases.
    position = position / 2 * 2;
    switch (edge) {
        case Edge::Top:
            // The opposite edge stays put. With top 72 and bottom 502, a position of 600 is held
            // at 486, which leaves 16 rows.
            top = std::max(0, std::min(position, bottom - smallestArea));
            break;
        case Edge::Bottom:
            bottom = std::min(m_height, std::max(position, top + smallestArea));
            break;
        case Edge::Left:
            left = std::max(0, std::min(position, right - smallestArea));
            break;
        case Edge::Right:
            right = std::min(m_width, std::max(position, left + smallestArea));
            break;
        case Edge::None:
            return std::nullopt;
    }
    const CropRect area{left, top, right - left, bottom - top};
    if (area == m_area) return std::nullopt;
    return area;
}

std::optional<CropRect> CropEditor::moved(EditKey arrow) const {
    const int dx = arrow == EditKey::Left ? -1 : arrow == EditKey::Right ? 1 : 0;
    const int dy = arrow == EditKey::Up ? -1 : arrow == EditKey::Down ? 1 : 0;
    switch (m_edge) {
        case Edge::Top:
            if (dy) return placed(m_edge, m_area.top + dy * edgeStep);
            break;
        case Edge::Bottom:
            // The bottom and right edges are given as the line just past the area, the form
            // placed() expects: top 72 and height 430 give 502, so Down asks for 504.
            if (dy) return placed(m_edge, m_area.top + m_area.height + dy * edgeStep);
            break;
        case Edge::Left:
            if (dx) return placed(m_edge, m_area.left + dx * edgeStep);
            break;
        case Edge::Right:
            if (dx) return placed(m_edge, m_area.left + m_area.width + dx * edgeStep);
            break;
        case Edge::None:
            break;
    }
    return std::nullopt;
}

bool CropEditor::key(EditKey key, bool shift, std::optional<CropRect>& changed) {
    changed.reset();
    switch (key) {
        case EditKey::T:
            m_edge = Edge::Top;
            return true;
        case EditKey::B:
            m_edge = Edge::Bottom;
            return true;
        case EditKey::L:
            m_edge = Edge::Left;
            return true;
        case EditKey::R:
            m_edge = Edge::Right;
            return true;
        case EditKey::Left:
        case EditKey::Right:
        case EditKey::Up:
        case EditKey::Down:
            // Without Shift, or with no edge selected, the arrows belong to the samples.
            if (!shift || m_edge == Edge::None) return false;
            changed = moved(key);
            // Taken even when `changed` stays empty, as at a limit or for an arrow across the
            // edge's axis, so the press does not fall through to the samples.
            return true;
        case EditKey::Other:
            break;
    }
    return false;
}

std::string saveRefusal(const ClipAnalysis& analysis, double quality) {
    const CropRect area = analysis.choices.crop.value_or(analysis.detected);
    const std::string named = "The crop " + clipchoices::cropText(area);
    try {
        // Only a chosen crop is checked here; the detected one merely lends its figures to the
        // messages below.
        if (analysis.choices.crop) {
            const CropRect& crop = *analysis.choices.crop;
            if (crop.left % 2 || crop.top % 2 || crop.width % 2 || crop.height % 2) {
                return named + " is not even: each figure must be even!";
            }
            clipchoices::checkInsideFrame(crop, analysis.width, analysis.height);
        }
    } catch (const std::runtime_error& error) {
        return named + ": " + error.what();
    }
    const OutputSize& size = analysis.size;
    const auto fits = [](int32_t side) {
        return side >= settingschecks::smallestDimension &&
               side <= settingschecks::largestDimension;
    };
    // Said of the crop, which is what is being chosen here, rather than of the settings.
    if (!fits(size.width) || !fits(size.height)) {
        return named + " gives the output size " + formatInt(size.width) + "x" +
               formatInt(size.height) + ", which is not a video size (each side " +
               formatInt(settingschecks::smallestDimension) + " to " +
               formatInt(settingschecks::largestDimension) + " pixels): choose a larger crop!";
    }
    try {
        // A clip with no frames passes 0 here rather than -1.
        settingschecks::checkOutputSize(size, quality, std::max(0, analysis.frames - 1));
    } catch (const std::runtime_error& error) {
        return named + ": " + error.what();
    }
    return std::string();
}

std::string cropHeader(const ClipAnalysis& analysis) {
    const CropRect area = analysis.choices.crop.value_or(analysis.detected);
    std::string text = "crop " + clipchoices::cropText(area) +
                       (analysis.choices.crop ? " (chosen)" : " (detected)");
    if (!(analysis.fitted == area)) text += ", fitted " + clipchoices::cropText(analysis.fitted);
    return text + " -> " + formatInt(analysis.size.width) + "x" + formatInt(analysis.size.height);
}

}  // namespace preview
