#pragma once
// The command line of the helper programs (tavelkin-index, tavelkin-preview), read one
// way: an argument that starts with '-' is an option, except "-" alone and everything
// after a first "--"; an option's value is the next argument, whatever it holds; and a
// wrong command line is told as "<program>: <what is wrong>", then the usage, with exit
// status 2 (1 stays for work that failed).

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace cmdline {

// The exit status of a wrong command line.
constexpr int kUsageErrorStatus = 2;

// A wrong command line; what() names the argument that is wrong.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Walks the arguments in order:
//   while (args.next()) {
//       if (!args.isOption()) operands.push_back(args.current());
//       else if (args.current() == "-o") output = args.value("a file name");
//       else throw args.unknownOption();
//   }
class Arguments {
public:
    // The arguments without the program's name.
    explicit Arguments(std::vector<std::string> args) : args_(std::move(args)) {}
    Arguments(int argc, char** argv) : args_(argv + (argc > 0 ? 1 : 0), argv + argc) {}

    // Moves to the next argument, passing over the "--" that ends the options; false when
    // none is left.
    bool next();
    const std::string& current() const { return args_[at_]; }
    // Whether the current argument is an option rather than an operand.
    bool isOption() const;
    // The current option's value (the next argument, taken as it is); a UsageError
    // "<option> needs <what>" when the option is the last argument.
    std::string value(const std::string& what);
    // The error for an option the program does not know: "unknown option <option>".
    UsageError unknownOption() const;

private:
    std::vector<std::string> args_;
    std::size_t at_ = static_cast<std::size_t>(-1);
    bool optionsEnded_ = false;
};

// Prints "<program>: <message>" and the usage on `err`; returns kUsageErrorStatus.
int reportUsageError(std::FILE* err, const std::string& program, const std::string& message,
                     const std::string& usage);

}  // namespace cmdline
