// The archive-name preview: the bare name the next run would get, refreshed
// when the pattern changes, after every load and when an external command
// ends. No timer refreshes it.
#include <QLabel>
#include <QLineEdit>

#include "console/Tarchiv.h"
#include "console/core/ArchiveName.h"

namespace kelvane::console {

void Tarchiv::rgClick() {
    lfname->setText(QString::fromStdString(
        ArchiveNamePreview(e_pfx->text().toStdString(), Clock(), Regional())));
}

void Tarchiv::e_pfxChange() {
    rgClick();
}

}  // namespace kelvane::console
