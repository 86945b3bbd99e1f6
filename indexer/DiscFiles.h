#pragma once
// Helpers of the disc code that need no disc reader: names of a disc's files.

#include <filesystem>
#include <string>

namespace indexer {

std::string lowerCase(std::string text);
// The entry of `folder` named `name` in any case (discs copied from Windows or mounted
// with other options may have lower-case names); empty when there is none.
std::filesystem::path findEntry(const std::filesystem::path& folder, const std::string& name);
// "07" for 7.
std::string twoDigits(int value);

}  // namespace indexer
