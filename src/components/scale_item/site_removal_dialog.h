#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;

// Asks why a vehicle leaves the site without its second weighing: a text field for the reason, "Хасах" and
// "Болих". The reason is required: "Хасах" with nothing typed (or only blanks) shows the required message and
// keeps the dialog open; with a reason it accepts.
class SiteRemovalDialog final : public QDialog {
    Q_OBJECT

public:
    static inline const QString removeCaption = QStringLiteral("Хасах");
    static inline const QString cancelCaption = QStringLiteral("Болих");
    static inline const QString reasonCaption = QStringLiteral("Шалтгаан");

    explicit SiteRemovalDialog(const QString& plate, QWidget* parent = nullptr);

    // The reason as typed, blanks at the ends left out.
    QString reason() const;
    QLineEdit* reasonInput() const { return m_reason; }
    // The required message while it shows, or empty.
    QString errorText() const;

private:
    void tryAccept();

    QLineEdit* m_reason;
    QLabel* m_error;
};
