#pragma once
// The pictures the program carries inside its executable, looked up by resource name
// (letter case ignored) the way a Windows program finds its resources.
//
// Where the executable has a resource section (Windows) the pictures come from the
// program's resource script. Elsewhere the program registers its embedded pictures
// before the first window is built; a name nobody registered gives an invalid picture,
// which the controls show as empty.

#include <wx/bitmap.h>
#include <wx/icon.h>

namespace ui {

// Makes an embedded XPM picture known under `name`. The data must outlive the program.
void registerPicture(const char* name, const char* const* xpm);

// The bitmap resource `name` (the dialog's "Ringe").
wxBitmap loadBitmapResource(const char* name);

// The icon resource `name` (the program icon "aaaa").
wxIcon loadIconResource(const char* name);

}  // namespace ui
