#pragma once
// Every message box of the program goes through showMessage, so that one switch decides
// whether boxes are shown, printed (no display) or recorded (tests). This part needs only
// the toolkit's base library; the boxes themselves come from ui/ToolkitBoxes.h.

#include <wx/string.h>

#include <string>
#include <vector>

namespace ui {

enum class MessageOutput {
    Box,            // the box function (wxMessageBox without a parent); blocks until the
                    // user closes it. Printed as StandardError while no box function is set.
    StandardError,  // "Caption: text" and a line end on standard error
    Record,         // kept in memory for takeRecordedMessages(); never blocks
};

// Chooses where later messages go. The program starts with Box.
void setMessageOutput(MessageOutput output);
MessageOutput messageOutput();

// Shows one box and returns the button the user chose, as wxMessageBox does.
using BoxFunction = int (*)(const wxString& message, const wxString& caption, long style);
// Sets the function behind MessageOutput::Box; null takes it away again.
void setBoxFunction(BoxFunction show);

// Shows `message` under `caption`, both looked up with wxGetTranslation first, with the
// wxMessageBox `style` (wxOK | wxICON_ERROR, or wxOK). Returns what wxMessageBox returns;
// wxOK when the message was printed or recorded.
int showMessage(const wxString& message, const wxString& caption, long style);

// The caption of every box that shows an engine error.
const char* const errorCaption = "An exception occured!";

// Shows an engine error in the error box.
void showError(const std::string& message);

struct RecordedMessage {
    std::string message;
    std::string caption;
    long style = 0;
};

// What a recorded question (a style with wxYES_NO) answers: wxNO until set.
void setRecordedAnswer(int answer);

// The messages recorded since the last call, oldest first; empties the record.
std::vector<RecordedMessage> takeRecordedMessages();

}  // namespace ui
