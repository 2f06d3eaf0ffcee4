/*
 * Builds the strip below a table with the rows-per-page chooser, the range text and the two page
 * buttons. It holds no paging state beyond what its widgets show: the operator's choices go out as
 * signals, and the owner answers by calling showPage with the new state. The choices should be set
 * before showPage, which looks the current one up among them. The chooser and the chevrons are
 * painted by hand, in the colours of the table style.
 */
#include "widgets/data_table_footer.h"

#include "widgets/data_table_style.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <algorithm>

using namespace DataTableStyle;

namespace {

constexpr int kFooterPixelSize = 12;
constexpr int kFooterHeight = 56;
constexpr int kFooterGap = 32;
constexpr int kPageButtonGap = 24;
constexpr int kFooterEndPadding = 14;
constexpr int kRowsPerPageMinWidth = 64;
// Also the height of the rows-per-page box, so that it matches the buttons beside it.
constexpr int kPageButtonSize = 40;
constexpr int kPageIconSize = 24;

QPixmap chevronPixmap(bool pointsLeft, const QColor& colour, qreal devicePixelRatio) {
    QPixmap pixmap(QSize(kPageIconSize, kPageIconSize) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colour, 2.0, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    const qreal tipX = pointsLeft ? 9.5 : 14.5;
    const qreal backX = pointsLeft ? 14.5 : 9.5;
    QPainterPath path;
    path.moveTo(backX, 7);
    path.lineTo(tipX, 12);
    path.lineTo(backX, 17);
    painter.drawPath(path);
    return pixmap;
}

QIcon chevronIcon(bool pointsLeft, qreal devicePixelRatio) {
    QIcon icon;
    icon.addPixmap(chevronPixmap(pointsLeft, secondaryText(), devicePixelRatio));
    // Registering a pixmap for the disabled mode makes Qt show this one instead of deriving a
    // greyed version from the first.
    icon.addPixmap(chevronPixmap(pointsLeft, shade(AppColors::black, disabledIconAlpha), devicePixelRatio),
                   QIcon::Disabled);
    return icon;
}

// The rows-per-page chooser drawn as a plain "30 ▾" on the card, with no button face.
class RowsPerPageBox final : public QComboBox {
public:
    explicit RowsPerPageBox(QWidget* parent) : QComboBox(parent) {
        setFrame(false);
        setCursor(Qt::PointingHandCursor);
    }

    // Room for the widest item, not just the current one, so the box keeps its width when the
    // choice changes. A widest text of 20 needs 24 + 20 + 8 = 52 and gets the minimum of 64; one
    // of 40 gets 72.
    QSize sizeHint() const override {
        int widest = 0;
        for (int item = 0; item < count(); ++item)
            widest = std::max(widest, fontMetrics().horizontalAdvance(itemText(item)));
        return {std::max(kRowsPerPageMinWidth, kArrowBox + widest + kStartPadding), kPageButtonSize};
    }
    // Equal to the size hint, so a narrow layout does not squeeze the number into the arrow.
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    // Replaces the base class's painting entirely, so whatever should be visible, the focus mark
    // included, has to be drawn here.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRect textBox = rect().adjusted(kStartPadding, 0, -kArrowBox, 0);
        painter.setPen(palette().color(QPalette::ButtonText));
        painter.drawText(textBox, int(Qt::AlignVCenter | Qt::AlignRight), currentText());
        // The arrow is centred in the strip reserved at the right: in a box 64 wide the centre is
        // at 52 and the arrow runs from 47 to 57.
        const QPointF centre(width() - kArrowBox / 2.0, height() / 2.0);
        QPainterPath arrow;
        arrow.moveTo(centre + QPointF(-5, -2.5));
        arrow.lineTo(centre + QPointF(5, -2.5));
        arrow.lineTo(centre + QPointF(0, 2.5));
        arrow.closeSubpath();
        painter.fillPath(arrow, secondaryText());
        // With no frame to highlight, a thin line under the text is the sign of keyboard focus.
        if (hasFocus()) {
            painter.setPen(QPen(shade(AppColors::primary, secondaryTextAlpha), 1));
            painter.drawLine(textBox.left(), height() - 8, width() - 4, height() - 8);
        }
    }

private:
    static constexpr int kArrowBox = 24;
    static constexpr int kStartPadding = 8;
};

} // namespace

DataTableFooter::DataTableFooter(QWidget* parent)
    : QWidget(parent)
    , m_rowsPerPageBox(new RowsPerPageBox(this))
    , m_rangeLabel(new QLabel(this))
    , m_previousButton(new QToolButton(this))
    , m_nextButton(new QToolButton(this)) {
    setObjectName(QStringLiteral("tableFooter"));
    setFixedHeight(kFooterHeight);
    // Set on the footer so that the child widgets inherit it: the labels draw with WindowText, and
    // the chooser's paintEvent reads ButtonText for its number.
    QPalette footerPalette = palette();
    footerPalette.setColor(QPalette::WindowText, secondaryText());
    footerPalette.setColor(QPalette::ButtonText, primaryText());
    footerPalette.setColor(QPalette::Text, primaryText());
    setPalette(footerPalette);
    setFont(pixelFont(font(), kFooterPixelSize, QFont::Normal));

    auto* rowsPerPageTitle = new QLabel(QStringLiteral("Rows per page:"), this);
    rowsPerPageTitle->setObjectName(QStringLiteral("rowsPerPageTitle"));
    m_rowsPerPageBox->setObjectName(QStringLiteral("rowsPerPage"));
    m_rowsPerPageBox->setMinimumWidth(kRowsPerPageMinWidth);
    // A plain "30 ▾" on the card, as the toolkit's footer shows it: no button face.
    m_rowsPerPageBox->setStyleSheet(
        QStringLiteral("QComboBox { border: none; background: transparent; padding-left: 8px; }"
                       "QComboBox::drop-down { border: none; }"));
    m_rowsPerPageBox->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_rangeLabel->setObjectName(QStringLiteral("pageRange"));

    const qreal ratio = devicePixelRatioF();
    struct PageButton {
        QToolButton* button;
        const char* name;
        QString tip;
        bool pointsLeft;
    };
    for (const PageButton& page : {PageButton{m_previousButton, "previousPage", QStringLiteral("Previous page"), true},
                                   PageButton{m_nextButton, "nextPage", QStringLiteral("Next page"), false}}) {
        page.button->setObjectName(QString::fromLatin1(page.name));
        page.button->setToolTip(page.tip);
        page.button->setAccessibleName(page.tip);
        page.button->setAutoRaise(true);
        // The pixmaps are drawn for the device pixel ratio read above, which keeps them sharp on a
        // scaled display.
        page.button->setIcon(chevronIcon(page.pointsLeft, ratio));
        page.button->setIconSize(QSize(kPageIconSize, kPageIconSize));
        page.button->setFixedSize(kPageButtonSize, kPageButtonSize);
        page.button->setCursor(Qt::PointingHandCursor);
    }

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, kFooterEndPadding, 0);
    // No automatic spacing, so the gaps are exactly those added below; the leading stretch pushes
    // everything to the right end.
    layout->setSpacing(0);
    layout->addStretch(1);
    layout->addWidget(rowsPerPageTitle);
    layout->addWidget(m_rowsPerPageBox);
    layout->addSpacing(kFooterGap);
    layout->addWidget(m_rangeLabel);
    layout->addSpacing(kFooterGap);
    layout->addWidget(m_previousButton);
    layout->addSpacing(kPageButtonGap);
    layout->addWidget(m_nextButton);

    // `activated` reports the operator's choices only, so setCurrentIndex in showPage does not
    // come back as a rowsPerPageChosen signal. The number is taken from the item's data, not
    // parsed from its text.
    connect(m_rowsPerPageBox, &QComboBox::activated, this,
            [this](int item) { Q_EMIT rowsPerPageChosen(m_rowsPerPageBox->itemData(item).toInt()); });
    // The clicks are only passed on. The page shown and the buttons' state stay as they are until
    // showPage is called.
    connect(m_previousButton, &QToolButton::clicked, this, &DataTableFooter::previousPageRequested);
    connect(m_nextButton, &QToolButton::clicked, this, &DataTableFooter::nextPageRequested);
}

// Choices of zero or below are dropped and the rest keep their order: 10, 0, 25 leaves 10 and 25.
// Clearing also loses the current selection, so showPage has to follow to select the right entry
// again.
void DataTableFooter::setRowsPerPageChoices(const QList<int>& choices) {
    m_rowsPerPageBox->clear();
    for (int choice : choices) {
        if (choice > 0)
            m_rowsPerPageBox->addItem(QString::number(choice), choice);
    }
}

// Read back from the items, so the list lacks the choices that were dropped when it was set.
QList<int> DataTableFooter::rowsPerPageChoices() const {
    QList<int> choices;
    for (int item = 0; item < m_rowsPerPageBox->count(); ++item)
        choices.append(m_rowsPerPageBox->itemData(item).toInt());
    return choices;
}

void DataTableFooter::showPage(int rowsPerPage, const QString& rangeText, bool canGoBack, bool canGoOn) {
    // A number that is not among the choices gives index -1, which leaves nothing selected, and
    // the box then shows its arrow without a number. With 10, 25 and 50 on offer, 25 selects index
    // 1.
    m_rowsPerPageBox->setCurrentIndex(m_rowsPerPageBox->findData(rowsPerPage));
    m_rangeLabel->setText(rangeText);
    // A disabled button sends no click, so these flags are what stops requests beyond the first or
    // last page.
    m_previousButton->setEnabled(canGoBack);
    m_nextButton->setEnabled(canGoOn);
}

// The label is the only place the text is kept, so this is empty until showPage has been called.
QString DataTableFooter::rangeText() const {
    return m_rangeLabel->text();
}
