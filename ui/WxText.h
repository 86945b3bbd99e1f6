#pragma once
// The one place where toolkit strings and the engine's 8-bit strings meet.
//
// The engine's texts are byte strings as the operating system hands them over (paths
// from the command line, the shell and the file system; messages that may quote them).
// The toolkit converts them with the file-name conversion in both directions, so a path
// travels from a drop or the folder picker through the engine and back unchanged. (The
// command line's parameters are made with the locale's conversion and go back with it.)

#include <wx/string.h>

#include <string>

namespace ui {

// Toolkit text to the engine's 8-bit form. Characters the conversion cannot express
// come out as an empty string, as the toolkit does for every failed conversion.
std::string toStd(const wxString& text);
// Whether `text` is a name the file system calls can be given: its 8-bit form (toStd)
// turns back into it. On Windows a name with a character outside the ANSI code page
// would come out with a question mark and name another file, or none.
bool passesAsFileName(const wxString& text);

// The engine's 8-bit text to toolkit text. Bytes that do not form valid text in the
// file-name encoding are taken one by one as Latin-1 rather than dropped, so a message
// never vanishes.
wxString toWx(const std::string& text);

}  // namespace ui
