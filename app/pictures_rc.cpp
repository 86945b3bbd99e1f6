#include "app/Pictures.h"

namespace app {

// The pictures are resources of the executable (tavelkin.rc).
void registerPictures() {}

}  // namespace app
