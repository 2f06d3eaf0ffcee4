/*
 * Asks for a reason before a removal and closes as accepted only when one is given. The remove
 * button goes through tryAccept, which either shows the hidden message and stays open or accepts;
 * the cancel button rejects directly. The caller opens the dialog and reads reason() once it is
 * accepted. The dialog removes nothing itself.
 */
#include "components/scale_item/site_removal_dialog.h"

#include "components/scale_item/site_vehicles_panel.h"
#include "components/ui/text_style.h"
#include "constants/colors.h"
#include "forms/form_field.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
constexpr int kPadding = 20;
constexpr int kGap = 10;
constexpr int kTextPixelSize = 14;
constexpr int kReasonErrorPixelSize = 12;
constexpr int kMinimumWidth = 360;
} // namespace

SiteRemovalDialog::SiteRemovalDialog(const QString& plate, QWidget* parent)
    : QDialog(parent)
    , m_reason(new QLineEdit(this))
    , m_error(
          makeStyledLabel(FormMessages::required, kReasonErrorPixelSize, QFont::Normal, ToolkitColors::error, this)) {
    setObjectName(QStringLiteral("siteRemovalDialog"));
    setWindowTitle(SiteVehiclesPanel::removeCaption);
    setMinimumWidth(kMinimumWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    layout->setSpacing(kGap);
    // The plate as typed, never read as markup.
    QLabel* heading = makeStyledLabel(SiteVehiclesPanel::removeCaption + QStringLiteral(": ") + plate, kTextPixelSize,
                                      QFont::DemiBold, AppColors::black, this);
    heading->setTextFormat(Qt::PlainText);
    layout->addWidget(heading);
    layout->addWidget(makeStyledLabel(reasonCaption, kTextPixelSize, QFont::Medium, AppColors::black, this));
    m_reason->setObjectName(QStringLiteral("reason"));
    m_reason->setAccessibleName(reasonCaption);
    layout->addWidget(m_reason);
    m_error->setObjectName(QStringLiteral("error"));
    // Hidden from the start, so the message appears only after a failed attempt and takes no room
    // in the layout until then.
    m_error->hide();
    layout->addWidget(m_error);

    auto* answers = new QHBoxLayout;
    answers->addStretch();
    auto* remove = new QPushButton(removeCaption, this);
    remove->setObjectName(QStringLiteral("removeButton"));
    // As the default button it also answers Enter pressed in the text field, so the keyboard goes
    // through the same check as a click.
    remove->setDefault(true);
    auto* cancel = new QPushButton(cancelCaption, this);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    answers->addWidget(cancel);
    answers->addWidget(remove);
    layout->addLayout(answers);
    connect(remove, &QPushButton::clicked, this, &SiteRemovalDialog::tryAccept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // textEdited fires for the user's typing but not for setText, so text set by code leaves the
    // message as it is.
    connect(m_reason, &QLineEdit::textEdited, this, [this] { m_error->hide(); });
}

QString SiteRemovalDialog::reason() const {
    return m_reason->text().trimmed();
}

QString SiteRemovalDialog::errorText() const {
    // isHidden() looks at the label's own state, so the answer does not depend on whether the
    // dialog itself is on screen.
    return m_error->isHidden() ? QString() : m_error->text();
}

void SiteRemovalDialog::tryAccept() {
    // The check uses the trimmed text, the same text the caller gets: three blanks become an empty
    // string and are refused. Focus returns to the field so that typing can go on at once.
    if (reason().isEmpty()) {
        m_error->show();
        m_reason->setFocus(Qt::OtherFocusReason);
        return;
    }
    accept();
}
