// The restore from the window: the dialog (console/RestoreDialog.h) over the
// archives of the target folder, with new folders made in the home folder.
#include "console/RestoreDialog.h"
#include "console/Tarchiv.h"
#include "console/widgets/FolderEdit.h"

namespace kelvane::console {

void Tarchiv::RestoreClick() {
    // The menu item and the button are off during a run; the schedule or a
    // queued click may still call in.
    if (m_runActive) {
        return;
    }
    TRestoreDialog dialog(Dialogs(), *Form3, m_audit, DE->Text(),
                          QString::fromStdString(m_homeFolder), this);
    dialog.BackupRunning = [this] { return m_runActive; };
    dialog.exec();
}

}  // namespace kelvane::console
