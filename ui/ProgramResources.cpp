#include "ui/ProgramResources.h"

// Where the toolkit takes pictures from the executable's resources, the macros below
// name them; elsewhere they use the XPM arrays, which only need to be compiled in.
#ifndef wxHAS_IMAGES_IN_RESOURCES
#include "app/resources/aaaa.xpm"
#include "app/resources/ringe.xpm"
#endif

namespace ui {

wxBitmap logoBitmap() {
    return wxBITMAP(Ringe);
}

wxIcon programIcon() {
    return wxICON(aaaa);
}

}  // namespace ui
