/*
 * Builds the restore dialog and keeps its two trees in step: the list of archives and the tick
 * tree of one archive's members. The constructor lays out the controls, connects their signals and
 * then loads the archive folder's list; selecting a readable row there fires currentItemChanged,
 * which opens that archive. OpenArchive reads the directory with the same opener the restore uses
 * and fills the member tree along with vectors of sizes, encryption flags and names, all indexed
 * by member position. Ticks go through MemberTicked, guarded by m_ticking so the check changes it
 * makes are not handled again, and TickedMembers hands the ticked positions to the run.
 */
#include "console/RestoreDialog.h"
#include "base/PrintableText.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <map>
#include <set>

#include "console/TForm3.h"
#include "console/core/AuditLog.h"
#include "console/core/RestoreArchives.h"
#include "console/core/RestoreReport.h"
#include "console/core/SizeText.h"
#include "console/widgets/Dialogs.h"
#include "console/widgets/FolderEdit.h"
#include "zip/MemberData.h"
#include "zip/ZipExtractor.h"
#include "zip/ZipReader.h"
#include "zip/format/MemberName.h"
#include "zip/io/FileUtils.h"

namespace kelvane::console {
namespace {

// A folder's tick from its children's: all ticked, none, or in part.
void TickFromChildren(QTreeWidgetItem* folder) {
    // A partially checked child counts in neither tally; for example, with three children of which
    // two are checked and one is partial, neither tally reaches 3, so the folder becomes partial.
    // With no children, count is 0 and checked equals it, so the folder would come out ticked; the
    // callers here only pass items that have children.
    const int count = folder->childCount();
    int checked = 0;
    int unchecked = 0;
    for (int i = 0; i < count; ++i) {
        if (const QTreeWidgetItem* child = folder->child(i)) {
            const Qt::CheckState state = child->checkState(0);
            checked += state == Qt::Checked ? 1 : 0;
            unchecked += state == Qt::Unchecked ? 1 : 0;
        }
    }
    folder->setCheckState(0, checked == count     ? Qt::Checked
                             : unchecked == count ? Qt::Unchecked
                                                  : Qt::PartiallyChecked);
}

const QString kTitle = QStringLiteral("Восстановление из архива");
constexpr int kIndexRole = Qt::UserRole;     // member position, -1 for an implied folder
constexpr int kPathRole = Qt::UserRole + 1;  // tree path of a member item; archive path of a row
constexpr int kReadableRole = Qt::UserRole + 2;  // an archive row whose directory was read
// The folder bit in the low bits of a member's external attributes, tested by IsFolderMember when
// no Unix mode applies.
constexpr std::uint32_t kWindowsFolder = 0x10;

QString FromUtf8(const std::string& text) {
    return QString::fromStdString(text);
}

QString TimeText(std::int64_t seconds) {
    // fromSecsSinceEpoch gives local time, so the shown times follow the machine's time zone.
    return QDateTime::fromSecsSinceEpoch(seconds).toString(QStringLiteral("dd.MM.yyyy hh:mm"));
}

// The member's time as the restore gives it to the file.
std::int64_t ModifiedOf(const zip::TZipHeaderInfo& member) {
    // A stored modification time wins; otherwise the DOS date and time field is converted, and 0
    // is returned when that conversion fails.
    if (member.ModifiedTime) {
        return *member.ModifiedTime;
    }
    const std::optional<std::time_t> dos = zip::DosDateTimeToUnixTime(member.FileDateTime);
    return dos ? static_cast<std::int64_t>(*dos) : 0;
}

// A folder member, by the rules the restore uses.
bool IsFolderMember(const zip::TZipHeaderInfo& member) {
    const std::string name = member.StoredName();
    // A trailing slash or backslash decides first, whatever the attributes say.
    if (!name.empty() && (name.back() == '/' || name.back() == '\\')) {
        return true;
    }
    // A Unix-made member with a non-zero mode in the high 16 bits is judged by that mode alone,
    // and the low folder bit is ignored. For example, attributes 0x41ED0000 give the mode 0x41ED,
    // whose S_IFMT part is S_IFDIR, so the member is a folder.
    if ((member.VersionMadeBy >> 8) == zip::kHostUnix && (member.ExternalAttributes >> 16) != 0) {
        return ((member.ExternalAttributes >> 16) & S_IFMT) == S_IFDIR;
    }
    return (member.ExternalAttributes & kWindowsFolder) != 0;
}

// Pre-order walk: the item itself is visited before its children, depth first.
void ForEachItem(QTreeWidgetItem* item, const std::function<void(QTreeWidgetItem*)>& visit) {
    visit(item);
    for (int i = 0; i < item->childCount(); ++i) {
        ForEachItem(item->child(i), visit);
    }
}

// Builds an item and its whole subtree recursively. For a top-level node the parent is null and
// the caller adds the returned item to the tree.
QTreeWidgetItem* AddMemberItems(const TMemberNode& node, QTreeWidgetItem* parent) {
    auto* item = new QTreeWidgetItem(parent);
    // Only the shown name is escaped; kPathRole keeps the raw path, which ApplyFilter and
    // MemberItem compare against.
    item->setText(0, FromUtf8(base::EscapeControlCharacters(node.Name)));
    item->setText(1, QString::fromStdString(SizeText(node.Size)));
    // A time of 0 leaves the cell blank instead of showing the epoch.
    item->setText(2, node.Modified != 0 ? TimeText(node.Modified) : QString());
    item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    item->setData(0, kIndexRole, node.Index);
    item->setData(0, kPathRole, FromUtf8(node.Path));
    // There is no auto-tristate flag, so Qt does not work out folder ticks itself; MemberTicked
    // does it.
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    item->setCheckState(0, Qt::Unchecked);
    for (const TMemberNode& child : node.Children) {
        AddMemberItems(child, item);
    }
    return item;
}

}  // namespace

// The layout is built and the signals are connected before LoadArchiveList, so the row it makes
// current already reaches ArchiveChosen and the archive opens at once.
TRestoreDialog::TRestoreDialog(TDialogs& dialogs, TForm3& passwordDialog, const TAuditLog& audit,
                               const QString& archiveFolder, const QString& homeFolder,
                               QWidget* parent)
    : QDialog(parent),
      m_dialogs(dialogs),
      m_passwordDialog(passwordDialog),
      m_audit(audit),
      m_archiveFolder(archiveFolder),
      m_homeFolder(homeFolder) {
    setObjectName(QStringLiteral("RestoreDialog"));
    setWindowTitle(kTitle);
    setModal(true);
    setSizeGripEnabled(true);
    auto* layout = new QVBoxLayout(this);

    ArchivesLabel = new QLabel(this);
    ArchivesLabel->setObjectName(QStringLiteral("ArchivesLabel"));
    ArchivesLabel->setWordWrap(true);
    layout->addWidget(ArchivesLabel);
    auto* archiveRow = new QHBoxLayout;
    layout->addLayout(archiveRow);
    Archives = new QTreeWidget(this);
    Archives->setObjectName(QStringLiteral("Archives"));
    // A flat list, with no expand markers.
    Archives->setRootIsDecorated(false);
    Archives->setHeaderLabels({QStringLiteral("Архив"), QStringLiteral("Дата"),
                               QStringLiteral("Размер"), QStringLiteral("Файлов")});
    Archives->headerItem()->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
    Archives->headerItem()->setTextAlignment(3, Qt::AlignRight | Qt::AlignVCenter);
    Archives->setMinimumHeight(90);
    Archives->setMaximumHeight(130);
    archiveRow->addWidget(Archives, 1);
    OtherArchive = new QPushButton(QStringLiteral("Другой архив…"), this);
    OtherArchive->setObjectName(QStringLiteral("OtherArchive"));
    // Not auto-default, so Enter stays with Restore, the dialog's default button.
    OtherArchive->setAutoDefault(false);
    auto* archiveButtons = new QVBoxLayout;
    archiveButtons->addWidget(OtherArchive);
    archiveButtons->addStretch(1);
    archiveRow->addLayout(archiveButtons);

    auto* filterRow = new QHBoxLayout;
    layout->addLayout(filterRow);
    auto* membersLabel = new QLabel(QStringLiteral("Содержимое архива"), this);
    filterRow->addWidget(membersLabel, 1);
    auto* filterLabel = new QLabel(QStringLiteral("Фильтр"), this);
    Filter = new QLineEdit(this);
    Filter->setObjectName(QStringLiteral("Filter"));
    Filter->setPlaceholderText(QStringLiteral("часть имени"));
    Filter->setClearButtonEnabled(true);
    filterLabel->setBuddy(Filter);
    filterRow->addWidget(filterLabel);
    filterRow->addWidget(Filter);
    Members = new QTreeWidget(this);
    Members->setObjectName(QStringLiteral("Members"));
    Members->setHeaderLabels(
        {QStringLiteral("Имя"), QStringLiteral("Размер"), QStringLiteral("Изменён")});
    Members->headerItem()->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    Members->setUniformRowHeights(true);
    layout->addWidget(Members, 1);

    auto* whereBox = new QGridLayout;
    layout->addLayout(whereBox);
    whereBox->addWidget(new QLabel(QStringLiteral("Куда восстановить:"), this), 0, 0, 1, 2);
    ToFolder = new QRadioButton(QStringLiteral("В папку"), this);
    ToFolder->setObjectName(QStringLiteral("ToFolder"));
    ToFolder->setChecked(true);
    Destination =
        new TFolderEdit(dialogs, QStringLiteral("Папка для восстановленных файлов"), this);
    Destination->setObjectName(QStringLiteral("Destination"));
    Destination->SetInitialDir(homeFolder);
    whereBox->addWidget(ToFolder, 1, 0);
    whereBox->addWidget(Destination, 1, 1);
    ToOriginalPlaces = new QRadioButton(QStringLiteral("Исходные места"), this);
    ToOriginalPlaces->setObjectName(QStringLiteral("ToOriginalPlaces"));
    whereBox->addWidget(ToOriginalPlaces, 2, 0, 1, 2);
    whereBox->setColumnStretch(1, 1);

    Progress = new QProgressBar(this);
    Progress->setObjectName(QStringLiteral("Progress"));
    Progress->setRange(0, kProgressSteps);
    Progress->setValue(0);
    ProgressText = new QLabel(this);
    ProgressText->setObjectName(QStringLiteral("ProgressText"));
    // Shown from the first restore on; before it they would say nothing.
    Progress->setVisible(false);
    ProgressText->setVisible(false);
    layout->addWidget(Progress);
    layout->addWidget(ProgressText);

    auto* buttons = new QHBoxLayout;
    layout->addLayout(buttons);
    buttons->addStretch(1);
    Restore = new QPushButton(QStringLiteral("Восстановить"), this);
    Restore->setObjectName(QStringLiteral("Restore"));
    Restore->setDefault(true);
    Cancel = new QPushButton(QStringLiteral("Закрыть"), this);
    Cancel->setObjectName(QStringLiteral("Cancel"));
    Cancel->setAutoDefault(false);
    buttons->addWidget(Restore);
    buttons->addWidget(Cancel);

    connect(Archives, &QTreeWidget::currentItemChanged, this, &TRestoreDialog::ArchiveChosen);
    connect(OtherArchive, &QPushButton::clicked, this, &TRestoreDialog::OtherArchiveClick);
    connect(Filter, &QLineEdit::textChanged, this, &TRestoreDialog::ApplyFilter);
    // itemChanged fires for changes to any column's data, but only column 0 carries the tick.
    connect(Members, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int column) {
        if (column == 0) {
            MemberTicked(item);
        }
    });
    // Both radio buttons share this parent and so are exclusive: choosing the original places
    // unchecks ToFolder, which disables the folder field.
    connect(ToFolder, &QRadioButton::toggled, Destination, &QWidget::setEnabled);
    connect(Restore, &QPushButton::clicked, this, &TRestoreDialog::RestoreClick);
    connect(Cancel, &QPushButton::clicked, this, &TRestoreDialog::CancelClick);

    resize(640, 560);
    // Sets the idle state: the controls are enabled, Destination follows ToFolder, and Cancel gets
    // its close label.
    SetRunning(false);
    LoadArchiveList(archiveFolder);
}

TRestoreDialog::~TRestoreDialog() = default;

void TRestoreDialog::LoadArchiveList(const QString& folder) {
    const std::vector<TArchiveFile> archives = ListArchives(folder.toStdString());
    ArchivesLabel->setText(archives.empty() ? QStringLiteral("В папке %1 архивов нет").arg(folder)
                                            : QStringLiteral("Архивы в папке %1").arg(folder));
    for (const TArchiveFile& archive : archives) {
        AddArchiveRow(FromUtf8(archive.Path), false);
    }
    // Sized after the rows are in, so the widths fit the actual texts.
    for (int column = 0; column < Archives->columnCount(); ++column) {
        Archives->resizeColumnToContents(column);
    }
    // The newest archive that can be read: one that cannot would greet the
    // operator with an error before the dialog is even up.
    for (int i = 0; i < Archives->topLevelItemCount(); ++i) {
        if (Archives->topLevelItem(i)->data(0, kReadableRole).toBool()) {
            Archives->setCurrentItem(Archives->topLevelItem(i));
            break;
        }
    }
}

// Opens every listed archive once to count its members. On failure the row shows the error in a
// tooltip and never gets kReadableRole, which LoadArchiveList checks when it picks the first row.
// With first set, the row goes on top, where OtherArchiveClick expects it.
void TRestoreDialog::AddArchiveRow(const QString& path, bool first) {
    const QFileInfo info(path);
    auto* row = new QTreeWidgetItem;
    row->setText(0, info.fileName());
    row->setToolTip(0, path);
    row->setText(1, info.lastModified().toString(QStringLiteral("dd.MM.yyyy hh:mm")));
    row->setText(2, QString::fromStdString(SizeText(static_cast<std::uint64_t>(info.size()))));
    row->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
    row->setTextAlignment(3, Qt::AlignRight | Qt::AlignVCenter);
    row->setData(0, kPathRole, path);
    try {
        zip::TZipReader reader;
        zip::OpenForReadingBack(reader, path.toStdString());
        // A directory the reader had to rebuild gets a suffix after the count.
        row->setText(3, QString::number(reader.Count()) +
                            (reader.Rebuilt() ? QStringLiteral(" (повреждён)") : QString()));
        row->setData(0, kReadableRole, true);
    } catch (const std::exception& error) {
        row->setText(3, QStringLiteral("не читается"));
        row->setToolTip(3, FromUtf8(error.what()));
    }
    if (first) {
        Archives->insertTopLevelItem(0, row);
    } else {
        Archives->addTopLevelItem(row);
    }
}

void TRestoreDialog::ArchiveChosen() {
    // currentItemChanged can come with no current item, for example when the list is emptied;
    // nothing is opened then.
    if (QTreeWidgetItem* row = Archives->currentItem()) {
        OpenArchive(row->data(0, kPathRole).toString());
    }
}

void TRestoreDialog::OtherArchiveClick() {
    // The file chooser starts at the open archive if there is one, or else at the archive folder.
    const QString chosen = m_dialogs.ChooseFile(this, QStringLiteral("Архивы ZIP|*.zip"),
                                                m_archive.isEmpty() ? m_archiveFolder : m_archive);
    if (chosen.isEmpty()) {
        return;
    }
    // Paths are compared as exact strings, so an archive that is already listed is selected rather
    // than added again.
    for (int i = 0; i < Archives->topLevelItemCount(); ++i) {
        if (Archives->topLevelItem(i)->data(0, kPathRole).toString() == chosen) {
            // If that row is already current, no signal fires and the archive is not read again.
            Archives->setCurrentItem(Archives->topLevelItem(i));
            return;
        }
    }
    AddArchiveRow(chosen, true);
    // Making the new top row current fires currentItemChanged, which opens it.
    Archives->setCurrentItem(Archives->topLevelItem(0));
}

// All state is cleared first, so a failed read leaves no archive and empty vectors, and
// RestoreClick then refuses to run. m_archive is set only after every member has been read.
bool TRestoreDialog::OpenArchive(const QString& path) {
    std::vector<TListedMember> listed;
    m_sizes.clear();
    m_encrypted.clear();
    m_names.clear();
    m_archive.clear();
    bool readable = true;
    try {
        zip::TZipReader reader;
        // As the restore reads it, so positions agree.
        zip::OpenForReadingBack(reader, path.toStdString());
        const zip::TSortedZip* members = reader.MemberList();
        // A null member list is taken as an empty archive, which still counts as readable.
        const int count = members != nullptr ? members->Count() : 0;
        for (int i = 0; i < count; ++i) {
            const zip::TZipHeaderInfo& member = *members->Items(i);
            // Position i ties the tree item (through the index stored on it) to slot i of m_sizes,
            // m_encrypted and m_names. RestoreClick indexes these vectors by ticked positions, so
            // each listed member must have a slot.
            listed.push_back({i, member.StoredName(), member.UncompressedSize, ModifiedOf(member),
                              IsFolderMember(member)});
            m_sizes.push_back(member.UncompressedSize);
            m_encrypted.push_back((member.Flags & zip::kFlagEncrypted) != 0);
            m_names.push_back(member.StoredName());
        }
        m_archive = path;
    } catch (const std::exception& error) {
        readable = false;
        listed.clear();
        m_sizes.clear();
        m_encrypted.clear();
        m_names.clear();
        m_dialogs.ShowError(this, QStringLiteral("Не удалось прочитать архив ") + path +
                                      QStringLiteral(": ") + FromUtf8(error.what()));
    }
    // On failure this builds the tree from an empty list, so the member view is cleared.
    m_tree = BuildMemberTree(listed);
    FillMembers();
    if (readable) {
        // Opening a readable archive replaces whatever folder was typed before with the default
        // one for that archive.
        Destination->SetText(FromUtf8(DefaultRestoreFolder(
            m_homeFolder.toStdString(), QFileInfo(path).fileName().toStdString())));
    }
    Progress->setValue(0);
    ProgressText->clear();
    return readable;
}

void TRestoreDialog::FillMembers() {
    // Held while the items are rebuilt, so no item signal is treated as a tick by the operator.
    m_ticking = true;
    Members->clear();
    for (const TMemberNode& child : m_tree.Children) {
        Members->addTopLevelItem(AddMemberItems(child, nullptr));
    }
    // Backups store full paths: open the chain of single folders down to
    // where the tree branches, so the files are in sight.
    QTreeWidgetItem* item = Members->topLevelItemCount() == 1 ? Members->topLevelItem(0) : nullptr;
    while (item != nullptr) {
        item->setExpanded(true);
        item = item->childCount() == 1 ? item->child(0) : nullptr;
    }
    m_ticking = false;
    // The name column takes the spare width, and the size and time columns fit their contents.
    Members->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    Members->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    Members->header()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    Members->header()->setStretchLastSection(false);
    // Applies the current filter text again to the new items.
    ApplyFilter();
}

void TRestoreDialog::ApplyFilter() {
    const QString text = Filter->text();
    // Clearing the filter shows everything again but leaves expanded any folders an earlier filter
    // opened.
    if (text.isEmpty()) {
        for (int i = 0; i < Members->topLevelItemCount(); ++i) {
            ForEachItem(Members->topLevelItem(i),
                        [](QTreeWidgetItem* item) { item->setHidden(false); });
        }
        return;
    }
    const std::unordered_set<std::string> shown =
        ShownPaths(m_tree, [&text](const std::string& path) {
            // The test is case-insensitive and matches the text anywhere in the string it is
            // given.
            return FromUtf8(path).contains(text, Qt::CaseInsensitive);
        });
    for (int i = 0; i < Members->topLevelItemCount(); ++i) {
        ForEachItem(Members->topLevelItem(i), [&shown](QTreeWidgetItem* item) {
            const bool visible =
                shown.count(item->data(0, kPathRole).toString().toStdString()) != 0;
            item->setHidden(!visible);
            if (visible && item->childCount() > 0) {
                // Shown folders are opened so the matches inside them are in sight.
                item->setExpanded(true);
            }
        });
    }
}

// A linear search in pre-order that returns the first match, or null when no item has that path.
QTreeWidgetItem* TRestoreDialog::MemberItem(const QString& path) const {
    QTreeWidgetItem* found = nullptr;
    for (int i = 0; i < Members->topLevelItemCount() && found == nullptr; ++i) {
        ForEachItem(Members->topLevelItem(i), [&](QTreeWidgetItem* item) {
            if (found == nullptr && item->data(0, kPathRole).toString() == path) {
                found = item;
            }
        });
    }
    return found;
}

void TRestoreDialog::MemberTicked(QTreeWidgetItem* item) {
    // The setCheckState calls below emit itemChanged again; this guard makes those nested calls
    // return at once.
    if (m_ticking) {
        return;
    }
    m_ticking = true;
    // A tick on a folder is one on everything shown below it; what the
    // filter hides keeps its own tick.
    const Qt::CheckState state = item->checkState(0);
    // A partial state spreads nothing down; only the ancestors are settled again.
    if (state != Qt::PartiallyChecked) {
        std::function<void(QTreeWidgetItem*)> spread = [&](QTreeWidgetItem* parent) {
            for (int i = 0; i < parent->childCount(); ++i) {
                QTreeWidgetItem* child = parent->child(i);
                // Hidden children, and everything below them, are skipped even when they sit under
                // a shown folder.
                if (!child->isHidden()) {
                    child->setCheckState(0, state);
                    spread(child);
                }
            }
        };
        spread(item);
        // A folder whose shown items are ticked and hidden ones not is
        // ticked in part; settle from the leaves up.
        std::function<void(QTreeWidgetItem*)> settle = [&](QTreeWidgetItem* node) {
            if (node->childCount() == 0) {
                return;
            }
            for (int i = 0; i < node->childCount(); ++i) {
                if (QTreeWidgetItem* child = node->child(i)) {
                    settle(child);
                }
            }
            TickFromChildren(node);
        };
        settle(item);
    }
    // Each ancestor is settled in turn, from the nearest up to the top level.
    for (QTreeWidgetItem* parent = item->parent(); parent != nullptr; parent = parent->parent()) {
        TickFromChildren(parent);
    }
    m_ticking = false;
}

// Items are collected in tree pre-order and then sorted, so the positions come out in archive
// order.
std::vector<int> TRestoreDialog::TickedMembers() const {
    std::vector<int> ticked;
    for (int i = 0; i < Members->topLevelItemCount(); ++i) {
        ForEachItem(Members->topLevelItem(i), [&ticked](QTreeWidgetItem* item) {
            const int index = item->data(0, kIndexRole).toInt();
            // A folder member ticked in part is not asked for: its ticked
            // files make the folder anyway.
            if (index >= 0 && item->checkState(0) == Qt::Checked) {
                ticked.push_back(index);
            }
        });
    }
    std::sort(ticked.begin(), ticked.end());
    return ticked;
}

void TRestoreDialog::SetRunning(bool running) {
    // During a run every control except Cancel is disabled, so the tick tree and the choices
    // cannot change under the extractor.
    for (QWidget* control :
         {static_cast<QWidget*>(Archives), static_cast<QWidget*>(OtherArchive),
          static_cast<QWidget*>(Filter), static_cast<QWidget*>(Members),
          static_cast<QWidget*>(ToFolder), static_cast<QWidget*>(ToOriginalPlaces),
          static_cast<QWidget*>(Restore)}) {
        control->setEnabled(!running);
    }
    // The folder field is enabled only when idle and when ToFolder is chosen, matching the toggled
    // connection.
    Destination->setEnabled(!running && ToFolder->isChecked());
    Cancel->setText(running ? QStringLiteral("Отмена") : QStringLiteral("Закрыть"));
}

void TRestoreDialog::CancelClick() {
    // m_extractor is set only while RestoreClick is inside Extract; at that time Cancel asks for
    // the stop instead of closing the dialog.
    if (m_extractor != nullptr) {
        m_extractor->RequestCancel();
    } else {
        QDialog::reject();
    }
}

// Outside a restore, CancelClick falls through to QDialog::reject, so Escape still closes the
// dialog.
void TRestoreDialog::reject() {
    // Escape or the close button during a restore is its cancel: the window
    // must not go away under the extractor's events.
    CancelClick();
}

}  // namespace kelvane::console
