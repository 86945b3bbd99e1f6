#include "ui/ProgramResources.h"

#include <wx/platinfo.h>
#include <wx/string.h>

#include <map>

namespace ui {
namespace {

std::map<wxString, const char* const*>& pictures() {
    static std::map<wxString, const char* const*> registered;
    return registered;
}

const char* const* findPicture(const char* name) {
    const auto found = pictures().find(wxString(name).Upper());
    return found == pictures().end() ? nullptr : found->second;
}

bool hasResourceSection() {
    return wxPlatformInfo::Get().GetOperatingSystemId() & wxOS_WINDOWS;
}

}  // namespace

void registerPicture(const char* name, const char* const* xpm) {
    pictures()[wxString(name).Upper()] = xpm;
}

wxBitmap loadBitmapResource(const char* name) {
    if (const char* const* xpm = findPicture(name)) {
        return wxBitmap(xpm);
    }
    if (hasResourceSection()) {
        return wxBitmap(name, wxBITMAP_TYPE_BMP_RESOURCE);
    }
    return wxBitmap();
}

wxIcon loadIconResource(const char* name) {
    if (const char* const* xpm = findPicture(name)) {
        return wxIcon(xpm);
    }
    if (hasResourceSection()) {
        return wxIcon(name, wxBITMAP_TYPE_ICO_RESOURCE);
    }
    return wxIcon();
}

}  // namespace ui
