// The dialog "Восстановление из архива": choose an archive (those of the
// target folder, newest first, or any other), tick the files and folders to
// bring back, say where they go, and restore them with a bar and a cancel.
//
// The restore itself is the engine's (zip/ZipExtractor.h) and runs on the
// window's thread; the extractor lets the window handle its messages while
// it works, so the bar moves and "Отмена" is heard. Exactly the ticked
// members are restored, chosen by their position in the archive (never by a
// mask, since names may hold wildcard characters). An existing file is
// replaced only once the operator has said so for it, or for all. Encrypted
// members need the password, asked once with the password dialog before the
// restore starts; without one they are left out and reported. Each restore
// is audited: its start, every member refused, damaged or not written, and
// its counts; the password never appears anywhere.
//
// Where the files go: a new folder in the home folder named after the
// archive, any folder the operator names, or the places they were saved
// from. The backup stores every file under its full path less the leading
// '/', so the original places are a restore into "/".
#pragma once

#include <QDialog>
#include <QString>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "console/core/MemberTree.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace kelvane::zip {
class TZipExtractor;
}

namespace kelvane::console {

class TAuditLog;
class TDialogs;
class TFolderEdit;
class TForm3;

class TRestoreDialog : public QDialog {
    Q_OBJECT
  public:
    // `archiveFolder`: where the archives are looked for first (the target
    // folder); `homeFolder`: where a new folder for the files is made.
    TRestoreDialog(TDialogs& dialogs, TForm3& passwordDialog, const TAuditLog& audit,
                   const QString& archiveFolder, const QString& homeFolder,
                   QWidget* parent = nullptr);
    ~TRestoreDialog() override;

    // Shows the archive's members; false (and a message) when its directory
    // cannot be read.
    bool OpenArchive(const QString& path);
    QString ArchivePath() const { return m_archive; }
    // The item of the member tree with that path (components joined by '/').
    QTreeWidgetItem* MemberItem(const QString& path) const;
    // The positions of the members ticked now, in archive order.
    std::vector<int> TickedMembers() const;
    bool Running() const { return m_extractor != nullptr; }
    // The progress bar's range: its steps over the bytes to restore.
    static constexpr int kProgressSteps = 1000;

    // True while a backup run is active (a scheduled one may start while
    // the dialog is open); a restore is not started then.
    std::function<bool()> BackupRunning;

    void OtherArchiveClick();
    void RestoreClick();
    void CancelClick();

    // Controls.
    QLabel* ArchivesLabel = nullptr;
    QTreeWidget* Archives = nullptr;  // name, date, size, members
    QPushButton* OtherArchive = nullptr;
    QLineEdit* Filter = nullptr;
    QTreeWidget* Members = nullptr;  // name, size, modified
    QRadioButton* ToFolder = nullptr;
    TFolderEdit* Destination = nullptr;
    QRadioButton* ToOriginalPlaces = nullptr;
    QProgressBar* Progress = nullptr;
    QLabel* ProgressText = nullptr;
    QPushButton* Restore = nullptr;
    QPushButton* Cancel = nullptr;

  protected:
    void reject() override;

  private:
    void LoadArchiveList(const QString& folder);
    void AddArchiveRow(const QString& path, bool first);
    void ArchiveChosen();
    void FillMembers();
    void ApplyFilter();
    void MemberTicked(QTreeWidgetItem* item);
    void SetRunning(bool running);

    TDialogs& m_dialogs;
    TForm3& m_passwordDialog;
    const TAuditLog& m_audit;
    QString m_archiveFolder;
    QString m_homeFolder;
    QString m_archive;
    TMemberNode m_tree;
    // By member position: what the run needs beyond the tree.
    std::vector<std::uint64_t> m_sizes;
    std::vector<bool> m_encrypted;
    std::vector<std::string> m_names;
    bool m_ticking = false;  // a tick is being spread; the items' signals are ours
    zip::TZipExtractor* m_extractor = nullptr;  // during a restore
};

}  // namespace kelvane::console
