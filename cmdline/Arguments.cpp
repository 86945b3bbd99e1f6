/*
 * Walks the arguments with one shared index that next() and value() advance; the other members
 * read the argument it stands on, so next() must have returned true first.
 */
#include "cmdline/Arguments.h"

namespace cmdline {

bool Arguments::next() {
    // The index starts at the largest size_t, so the first increment wraps to 0.
    ++at_;
    if (at_ < args_.size() && !optionsEnded_ && args_[at_] == "--") {
        optionsEnded_ = true;
        ++at_;
    }
    return at_ < args_.size();
}

bool Arguments::isOption() const {
    const std::string& arg = current();
    return !optionsEnded_ && arg.size() > 1 && arg[0] == '-';
}

std::string Arguments::value(const std::string& what) {
    const std::string option = current();
    if (at_ + 1 >= args_.size()) throw UsageError(option + " needs " + what);
    // Moving the index here keeps next() from seeing the value: in "-o --" the "--" doesn't end
    // the options.
    return args_[++at_];
}

UsageError Arguments::unknownOption() const {
    return UsageError("unknown option " + current());
}

int reportUsageError(std::FILE* err, const std::string& program, const std::string& message,
                     const std::string& usage) {
    const std::string text = program + ": " + message + "\n" + usage;
    std::fwrite(text.data(), 1, text.size(), err);
    std::fflush(err);
    return kUsageErrorStatus;
}

}  // namespace cmdline
