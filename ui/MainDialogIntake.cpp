// MainDialog's ways in besides a drop of .d2v files: Ctrl+O and the list's menu.

#include <wx/listbox.h>

#include <algorithm>

#include "ui/MainDialog.h"

void MainDialog::bindIntake() {
    // The dialog sees every key first, whichever control has the focus.
    Bind(wxEVT_CHAR_HOOK, &MainDialog::onCharHook, this);
    m_listFiles->Bind(wxEVT_CONTEXT_MENU, &MainDialog::onListContextMenu, this);
}

void MainDialog::onCharHook(wxKeyEvent& event) {
    const int key = event.GetKeyCode();
    if (event.GetModifiers() == wxMOD_CMD && (key == 'O' || key == 'o')) {
        m_intake.chooseAndAdd();
        return;
    }
    // Alt+1, 2 and 3 show the pages (the buttons carry their own letters).
    if (event.GetModifiers() == wxMOD_ALT && key >= '1' && key <= '3' && !m_busy) {
        m_notebook->SetSelection(static_cast<size_t>(key - '1'));
        return;
    }
    event.Skip();
}

void MainDialog::onListContextMenu(wxContextMenuEvent& event) {
    // A right click acts on the entry under the pointer: one not selected yet is selected
    // first, as a left click would select it. (The menu key gives no position.)
    const wxPoint position = event.GetPosition();
    if (position != wxDefaultPosition) {
        const int item = m_listFiles->HitTest(m_listFiles->ScreenToClient(position));
        if (item != wxNOT_FOUND && !m_listFiles->IsSelected(item)) {
            m_listFiles->SetSelection(item);
            wxCommandEvent selection(wxEVT_LISTBOX, m_listFiles->GetId());
            selection.SetEventObject(m_listFiles);
            selection.SetInt(item);
            m_listFiles->ProcessWindowEvent(selection);
        }
    }

    const int selected = m_listFiles->GetSelection();
    wxMenu menu;
    menu.Append(idAddClips, "Add clips...\tCtrl+O");
    menu.Append(idRemove, "Remove\tDel");
    menu.Append(idPreview, "Preview");
    menu.AppendSeparator();
    menu.Append(idClearList, "Clear list");
    menu.Enable(idRemove, selected != wxNOT_FOUND);
    menu.Enable(idPreview, selected != wxNOT_FOUND);
    menu.Enable(idClearList, m_listFiles->GetCount() > 0);

    // The menu opens where the click was, or at the pointer for the menu key.
    const int chosen = m_showListMenu ? m_showListMenu(menu)
                                      : m_listFiles->GetPopupMenuSelectionFromUser(
                                            menu, position == wxDefaultPosition
                                                      ? wxDefaultPosition
                                                      : m_listFiles->ScreenToClient(position));
    // The entries do what the key, the double click and the button do.
    switch (chosen) {
        case idAddClips:
            m_intake.chooseAndAdd();
            break;
        case idRemove:
            removeSelectedEntry();
            break;
        case idPreview:
            if (selected != wxNOT_FOUND) {
                wxCommandEvent click(wxEVT_LISTBOX_DCLICK, m_listFiles->GetId());
                click.SetEventObject(m_listFiles);
                click.SetInt(selected);
                onListDoubleClick(click);
            }
            break;
        case idClearList: {
            wxCommandEvent press(wxEVT_BUTTON, m_buttonClearList->GetId());
            press.SetEventObject(m_buttonClearList);
            OnClearList(press);
            break;
        }
        default:
            break;
    }
}

void MainDialog::addAsDropped(const std::vector<wxString>& paths) {
    if (paths.empty()) return;
    auto* files = new wxString[paths.size()];  // the event owns them
    std::copy(paths.begin(), paths.end(), files);
    wxDropFilesEvent event(wxEVT_DROP_FILES, static_cast<int>(paths.size()), files);
    event.SetEventObject(this);
    OnDropFiles(event);
}
