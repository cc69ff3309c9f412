// The main window's controls, their places and their bindings to the handlers.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSpinBox>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <limits>

#include "console/ButtonIcons.h"
#include "console/Tarchiv.h"
#include "console/widgets/CheckListBox.h"
#include "console/widgets/DateTimePicker.h"
#include "console/widgets/FolderEdit.h"
#include "console/widgets/RadioGroup.h"
#include "console/widgets/SortedListBox.h"

namespace kelvane::console {
namespace {

// Every button MakeToolButton and MakeSpacer builds has this fixed size; 31 by 30 leaves a margin
// of 7 and 6 pixels round the 24-pixel icon.
constexpr int kToolButtonWidth = 31;
constexpr int kToolButtonHeight = 30;
constexpr int kIconSize = 24;
// The retention limits' ranges: a count no folder of archives reaches, and
// a hundred years.
constexpr int kKeepCountMax = 9999;
// 36500 is 365 × 100, the hundred years of the comment above, with leap days not counted.
constexpr int kKeepDaysMax = 36500;

// Its icon comes from the one table of button icons (console/ButtonIcons.h).
QToolButton* MakeToolButton(QWidget* parent, const char* name, const QString& hint) {
    // The button gets a parent but no place in a layout or toolbar; each caller adds it itself,
    // and its position comes from the order of those calls.
    auto* button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setToolTip(hint);
    button->setAutoRaise(true);
    button->setFixedSize(kToolButtonWidth, kToolButtonHeight);
    button->setIconSize(QSize(kIconSize, kIconSize));
    // The same name string sets the object name and looks up the icon, so renaming a button
    // changes both.
    button->setIcon(ButtonIcon(name));
    return button;
}

// A disabled button without an icon, 8 pixels wide, that opens a gap between groups of tool
// buttons; being disabled, a click on it does nothing, and its full button height keeps the
// toolbar row even.
QToolButton* MakeSpacer(QWidget* parent, const char* name) {
    auto* spacer = new QToolButton(parent);
    spacer->setObjectName(QString::fromLatin1(name));
    spacer->setEnabled(false);
    spacer->setAutoRaise(true);
    spacer->setFixedSize(8, kToolButtonHeight);
    return spacer;
}

// An edit box for a text of the settings store: it holds the stored text
// whole, where a line edit would cut it at 32,767 characters without a word
// and the next save would store the cut text.
QLineEdit* MakeSettingEdit(QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    // The default limit of a line edit is 32,767 characters; raising it to the largest int lifts
    // that limit.
    edit->setMaxLength(std::numeric_limits<int>::max());
    return edit;
}

// An edit box with its caption above it, as a labelled edit box shows it.
QLineEdit* MakeLabeledEdit(QWidget* parent, QVBoxLayout* column, const char* name,
                           const QString& caption) {
    // The label goes into the column before the edit, so it sits above it; as the edit's buddy,
    // its shortcut letter moves focus to the edit.
    auto* label = new QLabel(caption, parent);
    // A narrow middle column breaks long captions instead of cutting them.
    label->setWordWrap(true);
    // The labelled edits are built by MakeSettingEdit too, so they also keep long stored texts
    // whole.
    auto* edit = MakeSettingEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    label->setBuddy(edit);
    column->addWidget(label);
    column->addWidget(edit);
    return edit;
}

// Returns 31 items, each zero-padded to two digits: day 5 gives "05" and day 31 gives "31". Every
// month gets all 31.
QStringList DayItems() {
    QStringList items;
    for (int day = 1; day <= 31; ++day) {
        // Field width 2, base 10, fill character '0'.
        items << QStringLiteral("%1").arg(day, 2, 10, QLatin1Char('0'));
    }
    return items;
}

}  // namespace

// ConnectHandlers connects the member pointers this method fills, so it has to run after this
// method; the pages also need m_dialogs set beforehand, because CreateFilesPage dereferences it.
void Tarchiv::CreateControls() {
    ShowWindowTitle();
    setWindowFlag(Qt::WindowContextHelpButtonHint, true);
    // The window was laid out for a small 8-point font; with a larger one the
    // three columns of the settings page do not fit its 640 pixels.
    QFont small = font();
    // The font only ever shrinks: a 10-point system font becomes 8, and a 7-point one stays 7. It
    // is set before any child exists, so every page inherits it.
    if (small.pointSizeF() > 8.0) {
        small.setPointSizeF(8.0);
        setFont(small);
    }
    // Taller than the window was first drawn (455): the settings page has
    // gained the check after a run, the choice of cipher and the band under
    // the columns, and all of it shows without scrolling.
    resize(640, 615);
    // The window can be made lower than its first 615 pixels, down to 400; below the first height
    // the settings page scrolls. Its width cannot drop below 640.
    setMinimumSize(640, 400);
    // primaryScreen can return null when there is no screen; the window then keeps its default
    // position.
    if (const QScreen* screen = QApplication::primaryScreen()) {
        const QRect desktop = screen->availableGeometry();
        // Subtracting the two centres gives the top-left corner. For an available area of 1920 ×
        // 1040 starting at 0,0 the centre is (959, 519); the 640 × 615 window's centre is (319,
        // 307), so it moves to (640, 212).
        move(desktop.center() - rect().center());
    }

    // Fixed in place, neither movable nor floatable, so the buttons keep their places at the top.
    ToolBar2 = new QToolBar(this);
    ToolBar2->setObjectName(QStringLiteral("ToolBar2"));
    ToolBar2->setMovable(false);
    ToolBar2->setFloatable(false);
    ToolBar2->setIconSize(QSize(kIconSize, kIconSize));
    addToolBar(Qt::TopToolBarArea, ToolBar2);
    ToolButton4 = MakeToolButton(ToolBar2, "ToolButton4", QStringLiteral("Новая группа файлов"));
    ToolButton11 =
        MakeToolButton(ToolBar2, "ToolButton11", QStringLiteral("Удалить группу файлов"));
    ToolButton13 =
        MakeToolButton(ToolBar2, "ToolButton13", QStringLiteral("Изменить название группы"));
    ToolButton12 = MakeSpacer(ToolBar2, "ToolButton12");
    ToolButton3 = MakeToolButton(ToolBar2, "ToolButton3", QStringLiteral("Архивировать"));
    abrtb = MakeToolButton(ToolBar2, "abrtb", QStringLiteral("Отмена"));
    // Cancel starts disabled because no run is going on yet; N2 in the notification menu starts
    // the same way.
    abrtb->setEnabled(false);
    RestoreButton =
        MakeToolButton(ToolBar2, "RestoreButton", QStringLiteral("Восстановить из архива"));
    ToolButton5 = MakeToolButton(ToolBar2, "ToolButton5", QStringLiteral("Обновить список групп"));
    // The spaces inside the caption keep it apart from the buttons on either side.
    auto* groupLabel = new QLabel(QStringLiteral("  Группа   "), ToolBar2);
    cbg = new QComboBox(ToolBar2);
    cbg->setObjectName(QStringLiteral("cbg"));
    // Not editable, so a group can only be picked from the list; picking one emits activated,
    // which ConnectHandlers binds.
    cbg->setEditable(false);
    cbg->setMinimumWidth(200);
    // With the minimum width of 200, the box does not grow to fit the longest group name, so long
    // names cannot widen the toolbar.
    cbg->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    groupLabel->setBuddy(cbg);
    ToolButton16 = MakeToolButton(ToolBar2, "ToolButton16", QStringLiteral("О программе"));
    ToolButton17 = MakeSpacer(ToolBar2, "ToolButton17");
    ToolButton18 = MakeToolButton(ToolBar2, "ToolButton18", QStringLiteral("Выход"));
    // Each element is cast to QWidget* so the braced list has one element type; its order is the
    // left-to-right order of the toolbar.
    for (QWidget* item : {static_cast<QWidget*>(ToolButton4), static_cast<QWidget*>(ToolButton11),
                          static_cast<QWidget*>(ToolButton13), static_cast<QWidget*>(ToolButton12),
                          static_cast<QWidget*>(ToolButton3), static_cast<QWidget*>(abrtb),
                          static_cast<QWidget*>(RestoreButton), static_cast<QWidget*>(ToolButton5),
                          static_cast<QWidget*>(groupLabel), static_cast<QWidget*>(cbg),
                          static_cast<QWidget*>(ToolButton16), static_cast<QWidget*>(ToolButton17),
                          static_cast<QWidget*>(ToolButton18)}) {
        ToolBar2->addWidget(item);
    }

    // The order of addTab gives _files index 0 and _tunes index 1. Changing the current tab emits
    // currentChanged, which goes to pcChange.
    pc = new QTabWidget(this);
    pc->setObjectName(QStringLiteral("pc"));
    _files = new QWidget(pc);
    _files->setObjectName(QStringLiteral("_files"));
    _tunes = new QWidget(pc);
    _tunes->setObjectName(QStringLiteral("_tunes"));
    pc->addTab(_files, QStringLiteral("Файлы"));
    pc->addTab(_tunes, QStringLiteral("Настройки"));
    setCentralWidget(pc);

    // The two pages come before the menus; CreateFilesPage builds Memo1's popup menu itself.
    CreateFilesPage();
    CreateTunesPage();
    CreateMenusAndTray();

    // t1 ticks every second and Timer1 every 30 seconds. Neither starts here; ConnectHandlers
    // starts Timer1 once its handler is bound.
    t1 = new QTimer(this);
    t1->setObjectName(QStringLiteral("t1"));
    t1->setInterval(1000);
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(30000);
}

// The page is a body row above a bottom row: in the body, the middle column has stretch 3 and the
// right column stretch 1, so the middle gets three quarters of the spare width.
void Tarchiv::CreateFilesPage() {
    auto* page = new QVBoxLayout(_files);
    page->setContentsMargins(4, 4, 4, 4);
    auto* body = new QHBoxLayout;
    page->addLayout(body, 1);

    // Middle: the folders of the group, the output memo and the progress panel.
    auto* middle = new QVBoxLayout;
    body->addLayout(middle, 3);
    auto* folderBar = new QToolBar(_files);
    folderBar->setIconSize(QSize(kIconSize, kIconSize));
    tba = MakeToolButton(folderBar, "tba", QStringLiteral("Добавить директорию в список"));
    tbd = MakeToolButton(folderBar, "tbd", QStringLiteral("Удалить директорию из списка"));
    folderBar->addWidget(tba);
    folderBar->addWidget(tbd);
    folderBar->addWidget(
        new QLabel(QStringLiteral("   Список каталогов подлежащих архивации"), folderBar));
    middle->addWidget(folderBar);
    // List and Memo1 both have stretch 2, so while the memo is visible they split the middle
    // column's spare height equally.
    List = new TSortedListBox(_files);
    List->setObjectName(QStringLiteral("List"));
    middle->addWidget(List, 2);
    // deh starts hidden. It keeps its place between the list and the memo, so showing it needs no
    // change to the layout.
    deh = new TFolderEdit(*m_dialogs, QStringLiteral("Введите имя каталога"), _files);
    deh->setObjectName(QStringLiteral("deh"));
    deh->setVisible(false);
    // The first browse opens at the root: there are no drives here.
    deh->SetInitialDir(QStringLiteral("/"));
    middle->addWidget(deh);
    // The output memo is read-only and starts hidden. Its custom context-menu policy replaces the
    // built-in menu: a right click emits a signal, which ConnectHandlers turns into PopupMenu2
    // (clear or hide).
    Memo1 = new QPlainTextEdit(_files);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setReadOnly(true);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setContextMenuPolicy(Qt::CustomContextMenu);
    Memo1->setVisible(false);
    middle->addWidget(Memo1, 2);
    // The menu's parent is the window rather than the memo, and it pops up at a screen position
    // computed from the memo.
    PopupMenu2 = new QMenu(this);
    PopupMenu2->setObjectName(QStringLiteral("PopupMenu2"));
    N12 = PopupMenu2->addAction(QStringLiteral("Очистить"));
    N12->setObjectName(QStringLiteral("N12"));
    N13 = PopupMenu2->addAction(QStringLiteral("Скрыть"));
    N13->setObjectName(QStringLiteral("N13"));
    // The panel holds both progress bars, pbf above pb, and is hidden at the start along with
    // them.
    ppb = new QFrame(_files);
    ppb->setObjectName(QStringLiteral("ppb"));
    ppb->setFrameShape(QFrame::StyledPanel);
    auto* bars = new QVBoxLayout(ppb);
    bars->setContentsMargins(4, 4, 4, 4);
    pbf = new QProgressBar(ppb);
    pbf->setObjectName(QStringLiteral("pbf"));
    pb = new QProgressBar(ppb);
    pb->setObjectName(QStringLiteral("pb"));
    bars->addWidget(pbf);
    bars->addWidget(pb);
    ppb->setVisible(false);
    middle->addWidget(ppb);

    // Right: the masks of the group.
    auto* right = new QVBoxLayout;
    body->addLayout(right, 1);
    right->addWidget(new QLabel(QStringLiteral("Типы файлов"), _files));
    // lb holds the group's file masks; the three buttons under it are bound to Button1Click,
    // Button2Click and Button3Click.
    lb = new QListWidget(_files);
    lb->setObjectName(QStringLiteral("lb"));
    right->addWidget(lb, 1);
    auto* maskBar = new QToolBar(_files);
    maskBar->setIconSize(QSize(kIconSize, kIconSize));
    ToolButton1 = MakeToolButton(maskBar, "ToolButton1", QStringLiteral("Все файлы"));
    ToolButton2 = MakeToolButton(maskBar, "ToolButton2", QStringLiteral("Добавить маску"));
    ToolButton6 = MakeToolButton(maskBar, "ToolButton6", QStringLiteral("Удалить маску"));
    maskBar->addWidget(ToolButton1);
    maskBar->addWidget(ToolButton2);
    maskBar->addWidget(ToolButton6);
    right->addWidget(maskBar);

    // Bottom: the target folder.
    auto* bottom = new QHBoxLayout;
    page->addLayout(bottom);
    auto* targetLabel = new QLabel(QStringLiteral("Сохранить в "), _files);
    // DE uses the same folder-edit type and prompt as deh; its Change signal is bound to DEChange.
    DE = new TFolderEdit(*m_dialogs, QStringLiteral("Введите имя каталога"), _files);
    DE->setObjectName(QStringLiteral("DE"));
    targetLabel->setBuddy(DE);
    bottom->addWidget(targetLabel);
    bottom->addWidget(DE, 1);
}

// A band under the three columns, which have no room left beside them; the
// window's first size leaves room for it. Its pages hold what an unattended
// backup needs (which archives stay, the commands around a run, where things
// stand) in the height of one group box, so the page stays as clear as before.
void Tarchiv::CreateSettingsBand(QWidget* content, QVBoxLayout* rows) {
    SettingsBand = new QTabWidget(content);
    SettingsBand->setObjectName(QStringLiteral("SettingsBand"));
    // All three band pages get the same small margins and a vertical spacing of 3, which keeps
    // each page to the height of one group box.
    auto pageGrid = [](QWidget* page) {
        auto* grid = new QGridLayout(page);
        grid->setContentsMargins(6, 4, 6, 4);
        grid->setVerticalSpacing(3);
        return grid;
    };

    RetentionBox = new QWidget(SettingsBand);
    RetentionBox->setObjectName(QStringLiteral("RetentionBox"));
    auto* retention = pageGrid(RetentionBox);
    KeepCountEdit = new QSpinBox(RetentionBox);
    KeepCountEdit->setObjectName(QStringLiteral("KeepCountEdit"));
    // At the minimum, 0, the box shows the word for "all" instead of a number; the days box below
    // shows "never" at 0.
    KeepCountEdit->setRange(0, kKeepCountMax);
    KeepCountEdit->setSpecialValueText(QStringLiteral("все"));
    KeepDaysEdit = new QSpinBox(RetentionBox);
    KeepDaysEdit->setObjectName(QStringLiteral("KeepDaysEdit"));
    KeepDaysEdit->setRange(0, kKeepDaysMax);
    KeepDaysEdit->setSpecialValueText(QStringLiteral("никогда"));
    auto* countLabel = new QLabel(QStringLiteral("Хранить последних архивов"), RetentionBox);
    countLabel->setBuddy(KeepCountEdit);
    auto* daysLabel = new QLabel(QStringLiteral("Удалять архивы старше (дней)"), RetentionBox);
    daysLabel->setBuddy(KeepDaysEdit);
    RetentionPreviewButton =
        new QPushButton(QStringLiteral("Показать, что будет удалено"), RetentionBox);
    RetentionPreviewButton->setObjectName(QStringLiteral("RetentionPreviewButton"));
    retention->addWidget(countLabel, 0, 0);
    retention->addWidget(KeepCountEdit, 0, 1);
    retention->addWidget(daysLabel, 1, 0);
    retention->addWidget(KeepDaysEdit, 1, 1);
    // The button spans both rows in column 3; column 2 is empty and stretches (next line), which
    // pushes the button to the right edge.
    retention->addWidget(RetentionPreviewButton, 0, 3, 2, 1, Qt::AlignRight | Qt::AlignVCenter);
    retention->setColumnStretch(2, 1);
    SettingsBand->addTab(RetentionBox, QStringLiteral("Хранение архивов"));

    auto* commands = new QWidget(SettingsBand);
    commands->setObjectName(QStringLiteral("CommandsPage"));
    auto* commandGrid = pageGrid(commands);
    // Both command edits come from MakeSettingEdit, so long commands are kept whole; eventFilter
    // turns a double-click on either into a choice of a .sh file.
    PreCommandEdit = MakeSettingEdit(commands);
    PreCommandEdit->setObjectName(QStringLiteral("PreCommandEdit"));
    FailCommandEdit = MakeSettingEdit(commands);
    FailCommandEdit->setObjectName(QStringLiteral("FailCommandEdit"));
    auto* preLabel = new QLabel(QStringLiteral("Выполнить перед архивированием"), commands);
    preLabel->setBuddy(PreCommandEdit);
    auto* failLabel = new QLabel(QStringLiteral("Команда при ошибке"), commands);
    failLabel->setBuddy(FailCommandEdit);
    commandGrid->addWidget(preLabel, 0, 0);
    commandGrid->addWidget(PreCommandEdit, 0, 1);
    commandGrid->addWidget(failLabel, 1, 0);
    commandGrid->addWidget(FailCommandEdit, 1, 1);
    commandGrid->setColumnStretch(1, 1);
    SettingsBand->addTab(commands, QStringLiteral("Команды"));

    auto* status = new QWidget(SettingsBand);
    status->setObjectName(QStringLiteral("StatusPage"));
    auto* statusGrid = pageGrid(status);
    LastRunLabel = new QLabel(status);
    LastRunLabel->setObjectName(QStringLiteral("LastRunLabel"));
    LastArchiveLabel = new QLabel(status);
    LastArchiveLabel->setObjectName(QStringLiteral("LastArchiveLabel"));
    NextRunLabel = new QLabel(status);
    NextRunLabel->setObjectName(QStringLiteral("NextRunLabel"));
    cbc = new QCheckBox(QStringLiteral("Выполнить пропущенный запуск"), status);
    cbc->setObjectName(QStringLiteral("cbc"));
    statusGrid->addWidget(new QLabel(QStringLiteral("Последний запуск:"), status), 0, 0);
    statusGrid->addWidget(LastRunLabel, 0, 1);
    // The last archive's label has no caption: it spans columns 1 and 2 of row 1 under the last
    // run.
    statusGrid->addWidget(LastArchiveLabel, 1, 1, 1, 2);
    statusGrid->addWidget(new QLabel(QStringLiteral("Следующий запуск:"), status), 2, 0);
    statusGrid->addWidget(NextRunLabel, 2, 1);
    // The catch-up check shares the row of the next run, placed at the right edge of column 2.
    statusGrid->addWidget(cbc, 2, 2, Qt::AlignRight);
    statusGrid->setColumnStretch(1, 1);
    SettingsBand->addTab(status, QStringLiteral("Состояние"));

    rows->addWidget(SettingsBand);
}

void Tarchiv::CreateTunesPage() {
    // Below the window's initial height the three columns no longer fit; the
    // page then scrolls instead of cutting captions.
    auto* outer = new QVBoxLayout(_tunes);
    // No margins, so the scroll area fills the whole tab.
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(_tunes);
    scroll->setFrameShape(QFrame::NoFrame);
    // A resizable widget makes the content follow the viewport's size; with the horizontal bar
    // switched off, a narrow window squeezes the columns and only vertical scrolling remains.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);
    auto* content = new QWidget(scroll);
    scroll->setWidget(content);
    auto* rows = new QVBoxLayout(content);
    rows->setContentsMargins(4, 4, 4, 4);
    auto* page = new QHBoxLayout;
    // The three columns take the spare height (stretch 1); the band added last keeps its natural
    // height.
    rows->addLayout(page, 1);

    auto* left = new QVBoxLayout;
    // The left and right columns have stretch 0 and the middle stretch 1, so the column of edit
    // boxes takes all the spare width.
    page->addLayout(left, 0);
    rg2 = new TRadioGroup(QStringLiteral("Архиватор"),
                          {QStringLiteral("ZIP (встроенный)"), QStringLiteral("внешний")}, content);
    rg2->setObjectName(QStringLiteral("rg2"));
    left->addWidget(rg2);
    // Nine choices; each caption starts with its own position in the list, 0 through 8.
    rg1 = new TRadioGroup(
        QStringLiteral("Встроенный - Степень сжатия"),
        {QStringLiteral("0 Без сжатия (Бысто)"), QStringLiteral("1 Минимальная"),
         QStringLiteral("2 Слабая"), QStringLiteral("3 Ниже средней"), QStringLiteral("4 Средняя"),
         QStringLiteral("5 Выше средней"), QStringLiteral("6 Нормальная"),
         QStringLiteral("7 Сильная"), QStringLiteral("8 Очень Сильная (Медленно)")},
        content);
    rg1->setObjectName(QStringLiteral("rg1"));
    left->addWidget(rg1);
    cb = new QCheckBox(QStringLiteral("Запросить пароль"), content);
    cb->setObjectName(QStringLiteral("cb"));
    left->addWidget(cb);
    // The kind of encryption goes with the password it keys, right under it;
    // caption and choice on lines of their own, since side by side they
    // would widen the column and squeeze the edit boxes beside it.
    auto* encryption = new QVBoxLayout;
    // The 20-pixel left margin indents the encryption choice under the password check box, as part
    // of it.
    encryption->setContentsMargins(20, 0, 0, 0);
    encryption->setSpacing(2);
    auto* encryptionLabel = new QLabel(QStringLiteral("Шифрование"), content);
    cbe = new QComboBox(content);
    cbe->setObjectName(QStringLiteral("cbe"));
    cbe->addItems({QStringLiteral("ZIP 2.0 (совместимое)"), QStringLiteral("AES-256")});
    encryptionLabel->setBuddy(cbe);
    encryption->addWidget(encryptionLabel);
    encryption->addWidget(cbe);
    left->addLayout(encryption);
    // On two lines, as the start time's caption: on one it would widen the
    // column and squeeze the edit boxes beside it.
    cbv = new QCheckBox(QStringLiteral("Проверять архив\nпосле архивирования"), content);
    cbv->setObjectName(QStringLiteral("cbv"));
    left->addWidget(cbv);
    // The stretch pushes the save button to the foot of the left column.
    left->addStretch(1);
    bsw = new QPushButton(QStringLiteral("Сохранить настройки"), content);
    bsw->setObjectName(QStringLiteral("bsw"));
    left->addWidget(bsw);

    auto* middle = new QVBoxLayout;
    middle->setSpacing(2);
    page->addLayout(middle, 1);
    e_pfx = MakeLabeledEdit(content, middle, "e_pfx", QStringLiteral("Имя файла Архива "));
    // lfname is a caption-less label that starts empty, directly under the archive name's edit
    // box.
    lfname = new QLabel(content);
    lfname->setObjectName(QStringLiteral("lfname"));
    middle->addWidget(lfname);
    // eventFilter sends double-clicks on e_run, lep and e_log to e_runDblClick, lepDblClick and
    // e_logDblClick.
    e_run = MakeLabeledEdit(content, middle, "e_run", QStringLiteral("Внешний архиватор"));
    e_arch = MakeLabeledEdit(content, middle, "e_arch",
                             QStringLiteral("Команда добавления в архив (обычно \"a\")"));
    e_opt = MakeLabeledEdit(content, middle, "e_opt", QStringLiteral("Дополнительные опции"));
    lex = MakeLabeledEdit(content, middle, "lex", QStringLiteral("Расширение файла (для скрипта)"));
    lep = MakeLabeledEdit(content, middle, "lep",
                          QStringLiteral("Выполнить скрипт после архивирования"));
    cba = new QCheckBox(QStringLiteral("Аудит"), content);
    cba->setObjectName(QStringLiteral("cba"));
    middle->addWidget(cba);
    e_log = MakeLabeledEdit(content, middle, "e_log", QStringLiteral("Имя файла аудита"));
    middle->addStretch(1);

    auto* right = new QVBoxLayout;
    page->addLayout(right, 0);
    rg3 = new TRadioGroup(QStringLiteral("Опции запуска"),
                          {QStringLiteral("Вручную"), QStringLiteral("По дням недели"),
                           QStringLiteral("По дням месяца")},
                          content);
    rg3->setObjectName(QStringLiteral("rg3"));
    right->addWidget(rg3);
    p = new QFrame(content);
    p->setObjectName(QStringLiteral("p"));
    p->setFrameShape(QFrame::StyledPanel);
    auto* panel = new QGridLayout(p);
    panel->setContentsMargins(4, 4, 4, 4);
    panel->setSpacing(3);
    // The system's caption breaks the line with CR LF; the window library
    // breaks it with LF alone.
    Label3 = new QLabel(QStringLiteral("Время \nзапуска"), p);
    Label3->setObjectName(QStringLiteral("Label3"));
    dtp = new TDateTimePicker(p);
    dtp->setObjectName(QStringLiteral("dtp"));
    Label3->setBuddy(dtp);
    // Seven weekday items, from Monday to Sunday.
    cb1 = new TCheckListBox(
        {QStringLiteral("Пн"), QStringLiteral("Вт"), QStringLiteral("Ср"), QStringLiteral("Чт"),
         QStringLiteral("Пт"), QStringLiteral("Сб"), QStringLiteral("Вс")},
        p);
    cb1->setObjectName(QStringLiteral("cb1"));
    // The month-day list gets the 31 zero-padded items from DayItems.
    cb2 = new TCheckListBox(DayItems(), p);
    cb2->setObjectName(QStringLiteral("cb2"));
    // "Очистить" and "Выбрать" both go to bnoClick, which is passed the button that was pressed;
    // see the loop in ConnectHandlers.
    bno = new QPushButton(QStringLiteral("Очистить"), p);
    bno->setObjectName(QStringLiteral("bno"));
    ball = new QPushButton(QStringLiteral("Выбрать"), p);
    ball->setObjectName(QStringLiteral("ball"));
    panel->addWidget(Label3, 0, 0);
    panel->addWidget(dtp, 0, 1);
    panel->addWidget(cb1, 1, 0);
    panel->addWidget(cb2, 1, 1);
    panel->addWidget(bno, 2, 0);
    panel->addWidget(ball, 2, 1);
    panel->setRowStretch(1, 1);
    // Both day lists are capped at 80 pixels wide. With an Ignored vertical policy the layout
    // disregards their preferred height, and the minimum of 60 keeps them from shrinking to
    // nothing.
    for (TCheckListBox* days : {cb1, cb2}) {
        days->setMaximumWidth(80);
        // The lists scroll; they give up height before anything else does.
        days->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
        days->setMinimumHeight(60);
    }
    // Stretch 1 gives the schedule panel all the right column's spare height.
    right->addWidget(p, 1);
    cb3 = new QCheckBox(QStringLiteral("При старте  (только NT сервис)"), content);
    cb3->setObjectName(QStringLiteral("cb3"));
    right->addWidget(cb3);
    nt1 = new QPushButton(QStringLiteral("NT Service"), content);
    nt1->setObjectName(QStringLiteral("nt1"));
    right->addWidget(nt1);
    nt = new QPushButton(QStringLiteral("nt"), content);
    nt->setObjectName(QStringLiteral("nt"));
    right->addWidget(nt);

    CreateSettingsBand(content, rows);
}

// Builds the menu bar, the notification-area menu and the tray icon; the menu actions stay
// unconnected until ConnectHandlers binds them.
void Tarchiv::CreateMenusAndTray() {
    MainMenu1 = new QMenuBar(this);
    MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
    setMenuBar(MainMenu1);
    N5 = MainMenu1->addMenu(QStringLiteral("Файл"));
    N5->setObjectName(QStringLiteral("N5"));
    N6 = N5->addAction(QStringLiteral("Список файлов"));
    N6->setObjectName(QStringLiteral("N6"));
    N7 = N5->addAction(QStringLiteral("Настройки"));
    N7->setObjectName(QStringLiteral("N7"));
    RestoreItem = N5->addAction(QStringLiteral("Восстановить из архива…"));
    RestoreItem->setObjectName(QStringLiteral("RestoreItem"));
    // The separators are kept as actions like the menu items, which is why they can carry object
    // names.
    N8 = N5->addSeparator();
    N8->setObjectName(QStringLiteral("N8"));
    N9 = N5->addAction(QStringLiteral("Выход"));
    N9->setObjectName(QStringLiteral("N9"));
    N10 = MainMenu1->addMenu(QStringLiteral("?"));
    N10->setObjectName(QStringLiteral("N10"));
    N11 = N10->addAction(QStringLiteral("О программе"));
    N11->setObjectName(QStringLiteral("N11"));
    N14 = N10->addAction(QStringLiteral("Справка"));
    N14->setObjectName(QStringLiteral("N14"));

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    N1 = PopupMenu1->addAction(QStringLiteral("Запустить архивацию"));
    N1->setObjectName(QStringLiteral("N1"));
    N2 = PopupMenu1->addAction(QStringLiteral("Прервать"));
    N2->setObjectName(QStringLiteral("N2"));
    // "Прервать" starts disabled, like the cancel button, since nothing is running.
    N2->setEnabled(false);
    N3 = PopupMenu1->addSeparator();
    N3->setObjectName(QStringLiteral("N3"));
    N4 = PopupMenu1->addAction(QStringLiteral("Выход"));
    N4->setObjectName(QStringLiteral("N4"));

    // The tray icon is owned by the window and opens PopupMenu1 as its context menu; the window
    // takes its icon from it, so the two always match.
    RxTrayIcon1 = new QSystemTrayIcon(this);
    RxTrayIcon1->setObjectName(QStringLiteral("RxTrayIcon1"));
    RxTrayIcon1->setIcon(ProgramIcon());
    RxTrayIcon1->setContextMenu(PopupMenu1);
    setWindowIcon(RxTrayIcon1->icon());
    // The offscreen platform of an automatic start has no notification area
    // to show the icon in.
    if (QGuiApplication::platformName() != QLatin1String("offscreen")) {
        RxTrayIcon1->show();
    }
    SetApplicationTitle(QStringLiteral("Архивация"));
}

// Every handler is reached through Guarded. Signal arguments are dropped, because the lambdas take
// none: the tab index of currentChanged and the checked flag of clicked never reach a handler.
void Tarchiv::ConnectHandlers() {
    // A generic lambda: `auto` lets one helper take senders and signals of any type, while the
    // handler must be a member of Tarchiv with no parameters.
    auto bind = [this](auto* source, auto signal, void (Tarchiv::*handler)()) {
        connect(source, signal, this,
                [this, handler] { Guarded([this, handler] { (this->*handler)(); }); });
    };
    // currentChanged is emitted when code switches the tab as well, so pcChange runs for calls to
    // setCurrentIndex too.
    bind(pc, &QTabWidget::currentChanged, &Tarchiv::pcChange);
    bind(bsw, &QPushButton::clicked, &Tarchiv::bswClick);
    bind(ToolButton3, &QToolButton::clicked, &Tarchiv::ToolButton3Click);
    bind(N1, &QAction::triggered, &Tarchiv::ToolButton3Click);
    bind(abrtb, &QToolButton::clicked, &Tarchiv::abrtbClick);
    // "Прервать" in the notification menu is switched with the cancel button
    // during a run, so it cancels as the button does.
    bind(N2, &QAction::triggered, &Tarchiv::abrtbClick);
    // textChanged is emitted when code sets the text as well, not only when the operator types, so
    // loading a setting also calls e_pfxChange.
    bind(e_pfx, &QLineEdit::textChanged, &Tarchiv::e_pfxChange);
    // clicked is emitted for a click by the operator and not for setChecked from code, so loading
    // the setting does not call cbaClick.
    bind(cba, &QCheckBox::clicked, &Tarchiv::cbaClick);
    bind(ToolButton4, &QToolButton::clicked, &Tarchiv::ToolButton4Click);
    bind(ToolButton11, &QToolButton::clicked, &Tarchiv::ToolButton11Click);
    bind(ToolButton13, &QToolButton::clicked, &Tarchiv::ToolButton13Click);
    bind(ToolButton5, &QToolButton::clicked, &Tarchiv::ToolButton5Click);
    // Only a choice by the operator loads; selecting from code does not.
    bind(cbg, &QComboBox::activated, &Tarchiv::cbgChange);
    bind(tba, &QToolButton::clicked, &Tarchiv::tbaClick);
    bind(tbd, &QToolButton::clicked, &Tarchiv::tbdClick);
    bind(ToolButton1, &QToolButton::clicked, &Tarchiv::Button1Click);
    bind(ToolButton2, &QToolButton::clicked, &Tarchiv::Button2Click);
    bind(ToolButton6, &QToolButton::clicked, &Tarchiv::Button3Click);
    bind(DE, &TFolderEdit::Change, &Tarchiv::DEChange);
    bind(rg3, &TRadioGroup::Click, &Tarchiv::rg3Click);
    // One handler serves both buttons: each lambda captures its own button and passes it to
    // bnoClick.
    for (QPushButton* button : {ball, bno}) {
        connect(button, &QPushButton::clicked, this,
                [this, button] { Guarded([this, button] { bnoClick(button); }); });
    }
    bind(dtp, &TDateTimePicker::Change, &Tarchiv::dtpChange);
    bind(Timer1, &QTimer::timeout, &Tarchiv::Timer1Timer);
    bind(nt, &QPushButton::clicked, &Tarchiv::ntClick);
    bind(nt1, &QPushButton::clicked, &Tarchiv::nt1Click);
    bind(t1, &QTimer::timeout, &Tarchiv::t1Timer);
    bind(ToolButton16, &QToolButton::clicked, &Tarchiv::ToolButton16Click);
    bind(N11, &QAction::triggered, &Tarchiv::ToolButton16Click);
    bind(ToolButton18, &QToolButton::clicked, &Tarchiv::ToolButton18Click);
    bind(N4, &QAction::triggered, &Tarchiv::N4Click);
    bind(N6, &QAction::triggered, &Tarchiv::N6Click);
    bind(N7, &QAction::triggered, &Tarchiv::N7Click);
    bind(N12, &QAction::triggered, &Tarchiv::N12Click);
    bind(N13, &QAction::triggered, &Tarchiv::N13Click);
    bind(N14, &QAction::triggered, &Tarchiv::N14Click);
    bind(RestoreButton, &QToolButton::clicked, &Tarchiv::RestoreClick);
    bind(RestoreItem, &QAction::triggered, &Tarchiv::RestoreClick);
    bind(RetentionPreviewButton, &QPushButton::clicked, &Tarchiv::RetentionPreviewClick);
    // The popup needs screen coordinates, so the request's position is mapped to global through
    // the memo.
    connect(Memo1, &QPlainTextEdit::customContextMenuRequested, this,
            [this](const QPoint& at) { PopupMenu2->popup(Memo1->mapToGlobal(at)); });
    // Only a double-click restores the window; other activations are ignored here, and the context
    // menu set on the icon covers the right click.
    connect(RxTrayIcon1, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::DoubleClick) {
                    RxTrayIcon1DblClick();
                }
            });
    // Timer1 starts last, after its timeout is bound, so its first tick comes 30 seconds after
    // this call and goes to Timer1Timer.
    Timer1->start();
}

}  // namespace kelvane::console
