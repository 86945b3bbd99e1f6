#pragma once

namespace app {

// Makes the program's embedded pictures ("aaaa", "Ringe") known to the resource lookup.
// Where the executable carries a resource section they come from there instead and this
// does nothing.
void registerPictures();

}  // namespace app
