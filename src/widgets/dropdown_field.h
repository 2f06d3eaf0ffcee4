#pragma once

#include <QColor>
#include <QComboBox>

// The toolkit's drop-down form field: a filled box with rounded corners that shows the current entry,
// or a hint while no entry is current, and a downward arrow at its right end. Disabled, it shows its
// disabled text instead, has no arrow and cannot be opened. The owner fills the entries and reacts to
// `activated`, which is emitted only when the operator chooses an entry.
class DropdownField final : public QComboBox {
    Q_OBJECT

public:
    struct Look {
        QColor fill;
        QColor text;
        int pixelSize = 16;
        // Space before an entry's text, in the box and in the open list.
        int entryIndent = 0;
    };

    DropdownField(const QString& hint, const QString& disabledText, const Look& look, QWidget* parent = nullptr);

    const QString& hint() const { return m_hint; }
    const QString& disabledText() const { return m_disabledText; }
    // What the closed field shows.
    QString shownText() const;
    bool showsArrow() const { return isEnabled(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    static constexpr int fieldHeight = 56;
    static constexpr int radius = 10;
    static constexpr int paddingHorizontal = 12;
    static constexpr int arrowBox = 24;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_hint;
    QString m_disabledText;
    Look m_look;
};
