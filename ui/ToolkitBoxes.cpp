/*
 * Routes messages into wxMessageBox by registering showBox as the box function and then selecting
 * box output.
 */
#include "ui/ToolkitBoxes.h"

#include <wx/msgdlg.h>

#include "ui/MessageBox.h"

namespace ui {
namespace {

int showBox(const wxString& message, const wxString& caption, long style) {
    return wxMessageBox(message, caption, style, nullptr);
}

}  // namespace

void useToolkitBoxes() {
    setBoxFunction(showBox);
    setMessageOutput(MessageOutput::Box);
}

}  // namespace ui
