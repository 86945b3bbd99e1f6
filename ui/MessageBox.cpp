/*
 * Sends a message to a box, to standard error or to a list in memory, as one switch shared by the
 * callers decides. The switch, the box function, the record and the prepared answer are plain
 * variables without locking, so calls from several threads would have to be serialised outside.
 * setBoxFunction has to run before the first message meant for a box.
 */
#include "ui/MessageBox.h"

#include <wx/defs.h>
#include <wx/intl.h>

#include <cstdio>

#include "ui/WxText.h"

namespace ui {
namespace {

MessageOutput currentOutput = MessageOutput::Box;
BoxFunction boxFunction = nullptr;
std::vector<RecordedMessage> recorded;
int recordedAnswer = wxNO;

}  // namespace

void setMessageOutput(MessageOutput output) {
    currentOutput = output;
}

MessageOutput messageOutput() {
    return currentOutput;
}

void setBoxFunction(BoxFunction show) {
    boxFunction = show;
}

int showMessage(const wxString& message, const wxString& caption, long style) {
    const wxString shownMessage = wxGetTranslation(message);
    const wxString shownCaption = wxGetTranslation(caption);
    switch (currentOutput) {
        case MessageOutput::Box:
            if (boxFunction != nullptr) {
                return boxFunction(shownMessage, shownCaption, style);
            }
            // Without the toolkit's GUI part there is no box to show; the message must
            // still reach the user.
            [[fallthrough]];
        case MessageOutput::StandardError: {
            const std::string line = toStd(shownCaption) + ": " + toStd(shownMessage) + "\n";
            std::fwrite(line.data(), 1, line.size(), stderr);
            std::fflush(stderr);
            return wxOK;
        }
        case MessageOutput::Record:
            // The record holds the translated text, so its wording follows the translations loaded
            // at that moment.
            recorded.push_back({toStd(shownMessage), toStd(shownCaption), style});
            return (style & wxYES_NO) != 0 ? recordedAnswer : wxOK;
    }
    return wxOK;
}

void showError(const std::string& message) {
    showMessage(toWx(message), errorCaption, wxOK | wxICON_ERROR);
}

void setRecordedAnswer(int answer) {
    recordedAnswer = answer;
}

std::vector<RecordedMessage> takeRecordedMessages() {
    std::vector<RecordedMessage> taken;
    // The swap hands over the messages uncopied and leaves the record empty.
    taken.swap(recorded);
    return taken;
}

}  // namespace ui
