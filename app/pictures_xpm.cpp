/*
 * Registers the two XPM pictures compiled into the program, each under its own name.
 */
#include "app/Pictures.h"
#include "ui/ProgramResources.h"

// Drawn by tools/make-pictures.
#include "app/resources/aaaa.xpm"
#include "app/resources/ringe.xpm"

namespace app {

void registerPictures() {
    ui::registerPicture("aaaa", aaaa_xpm);
    ui::registerPicture("Ringe", Ringe_xpm);
}

}  // namespace app
