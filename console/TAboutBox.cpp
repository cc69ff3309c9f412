/*
 * Builds the "О программе" dialog. A white framed panel holds a standard drive icon beside the
 * product name and version, then a grey label with the two ways to start the program. A centred OK
 * button closes the dialog as accepted. The dialog keeps the size its layout asks for and is
 * centred on the primary screen when there is one.
 */
#include "console/TAboutBox.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

namespace kelvane::console {

TAboutBox::TAboutBox(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("AboutBox"));
    setWindowTitle(QStringLiteral("О программе"));

    auto* layout = new QVBoxLayout(this);
    auto* panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("Panel1"));
    panel->setFrameShape(QFrame::StyledPanel);
    panel->setAutoFillBackground(true);
    // The panel paints its Window colour only because auto-fill is on, so the copied palette must
    // change that role to white.
    QPalette white = panel->palette();
    white.setColor(QPalette::Window, Qt::white);
    panel->setPalette(white);
    auto* inner = new QVBoxLayout(panel);

    auto* top = new QHBoxLayout;
    auto* picture = new QLabel(panel);
    picture->setObjectName(QStringLiteral("ProgramIcon"));
    // The icon comes from the current style, so it differs between styles, drawn at 48 x 48
    // pixels.
    picture->setPixmap(style()->standardIcon(QStyle::SP_DriveHDIcon).pixmap(48, 48));
    auto* names = new QVBoxLayout;
    auto* product = new QLabel(QStringLiteral("Kelvane"), panel);
    product->setObjectName(QStringLiteral("ProductName"));
    product->setStyleSheet(QStringLiteral("color: blue; font-weight: bold; font-size: 16pt;"));
    // KELVANE_VERSION must expand to a string literal, since it is joined to "Version " at compile
    // time.
    auto* version = new QLabel(QStringLiteral("Version " KELVANE_VERSION), panel);
    version->setObjectName(QStringLiteral("Version"));
    names->addWidget(product);
    names->addWidget(version);
    top->addWidget(picture);
    // The stretch factor 1 gives the names column all spare width, keeping the icon at its own
    // size.
    top->addLayout(names, 1);
    inner->addLayout(top);

    // The system's usage text breaks its lines with CR LF; the window library
    // breaks them with LF alone.
    auto* usage = new QLabel(QStringLiteral("   Автоматическое архивирование :  kelvane /:A  "
                                            "пароль_если_нужен\n"
                                            "   Интерактивный режим                 :  kelvane   \n"
                                            "  "),
                             panel);
    usage->setObjectName(QStringLiteral("Comments"));
    usage->setAutoFillBackground(true);
    usage->setStyleSheet(QStringLiteral("color: blue; background-color: #c0c0c0;"));
    inner->addWidget(usage);
    layout->addWidget(panel);

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("OKButton"));
    // Enter in the dialog presses OK.
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addStretch(1);
    layout->addLayout(buttons);

    // The dialog's size follows the layout's size hint, and the operator cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // primaryScreen() can be null when there is no screen, and then the window system places the
    // dialog.
    if (const QScreen* screen = QApplication::primaryScreen()) {
        // The final size is set first so that rect().center() measures the finished dialog.
        adjustSize();
        move(screen->availableGeometry().center() - rect().center());
    }
}

}  // namespace kelvane::console
