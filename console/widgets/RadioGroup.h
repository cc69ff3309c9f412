// A titled group of radio buttons addressed by item index, as the settings
// store expects: an index beyond the items selects the last item, an index
// below -1 selects none and reads back as -1.
#pragma once

#include <QButtonGroup>
#include <QGroupBox>
#include <QStringList>

namespace kelvane::console {

class TRadioGroup : public QGroupBox {
    Q_OBJECT
  public:
    TRadioGroup(const QString& title, const QStringList& items, QWidget* parent = nullptr);

    int ItemIndex() const { return m_itemIndex; }
    // Clamps as described above; a change ticks the button and emits Click,
    // as a click by the operator does.
    void SetItemIndex(int index);
    int Count() const;

  signals:
    void Click();

  private:
    void ButtonClicked(int id);

    QButtonGroup m_buttons;
    int m_itemIndex = -1;
};

}  // namespace kelvane::console
