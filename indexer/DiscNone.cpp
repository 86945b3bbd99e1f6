// The disc reader of a build without libdvdread: every disc is refused, saying why.
#include "indexer/Disc.h"

namespace indexer {

// An empty but complete type, which the unique_ptr member needs where the constructor and
// destructor are compiled.
struct Disc::Reader {};

// Throws on every path, so no Disc ever exists here and the members below only satisfy their
// callers at link time.
Disc::Disc(const std::string& path) : path_(path) {
    throw IndexError(path +
                     ": this build of tavelkin-index reads no DVDs (built without "
                     "libdvdread)");
}

Disc::~Disc() = default;

int Disc::mainTitle() const {
    return 0;
}

std::vector<int> Disc::titlesLongerThan(unsigned) const {
    return {};
}

d2v::Project Disc::index(const TitleChoice&, const std::string&, bool, std::vector<std::string>&,
                         const ProgressFunction&) {
    throw IndexError(path_ + ": this build of tavelkin-index reads no DVDs");
}

std::string writeTitleIndex(Disc& disc, const TitleChoice& choice, const std::string& output,
                            bool relative, d2v::Project&, std::vector<std::string>& warnings,
                            const ProgressFunction& progress) {
    // Throws before the return is reached, so nothing is written and the project argument stays
    // untouched.
    disc.index(choice, output, relative, warnings, progress);
    return output;
}

}  // namespace indexer
