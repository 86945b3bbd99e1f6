#pragma once
// The program's two pictures, carried inside the executable: resources of the executable
// on Windows (app/tavelkin.rc, which every program that builds the dialog must link),
// embedded XPM data elsewhere. Both are drawn by tools/make-pictures.

#include <wx/bitmap.h>
#include <wx/icon.h>

namespace ui {

// The About page's picture, the bitmap resource "Ringe".
wxBitmap logoBitmap();

// The window icon, the icon resource "aaaa".
wxIcon programIcon();

}  // namespace ui
