/*
 * Converts message and caption to toolkit strings and shows them with an OK button.
 */
#include "ui/BoxNotifier.h"

#include <wx/defs.h>

#include "ui/MessageBox.h"
#include "ui/WxText.h"

namespace ui {

void BoxNotifier::information(const std::string& message, const std::string& caption) {
    showMessage(toWx(message), toWx(caption), wxOK);
}

}  // namespace ui
