#pragma once
// The message boxes of the toolkit's GUI part, behind the message function of
// ui/MessageBox.h.

namespace ui {

// Makes later messages appear in wxMessageBox boxes without a parent window: sets the box
// function and selects MessageOutput::Box. The toolkit must be initialised before the
// first message.
void useToolkitBoxes();

}  // namespace ui
