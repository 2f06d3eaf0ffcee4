#pragma once

#include "components/ui/rounded_box.h"

#include <QList>
#include <QPointer>

class OutboxSender;
class QVBoxLayout;
struct OutboxEntry;

// Above the receipt list: the receipts that have not reached the server, oldest first, each with the
// operator it waits for. A waiting one is marked "Илгээгдээгүй" (the outbox sends it when the server is
// back), with why its last try failed when one did; a refused one "Татгалзсан" with the server's message,
// and the operator may send it again ("Дахин илгээх") or delete it after confirming. Receipts waiting for
// another operator's session are one line per operator ("N баримт <name>-ийг хүлээж байна"); refused ones
// are listed whoever kept them. Hidden while the outbox is empty.
class OutboxPanel final : public RoundedBox {
    Q_OBJECT

public:
    explicit OutboxPanel(OutboxSender& outbox, QWidget* parent = nullptr);

    static inline const QString title = QStringLiteral("Сервер рүү илгээгдээгүй баримт");
    static inline const QString waitingTag = QStringLiteral("Илгээгдээгүй");
    static inline const QString refusedTag = QStringLiteral("Татгалзсан");
    static inline const QString resendLabel = QStringLiteral("Дахин илгээх");
    static inline const QString deleteLabel = QStringLiteral("Устгах");
    static inline const QString confirmQuestion = QStringLiteral("Энэ баримтыг устгах уу?");
    static inline const QString confirmLabel = QStringLiteral("Тийм, устгах");
    static inline const QString cancelLabel = QStringLiteral("Болих");

    // One line of a kept receipt: its number, plate, net weight and when it was confirmed (local time).
    static QString describe(const OutboxEntry& entry);

    static constexpr int radius = 10;
    static constexpr int padding = 20;
    static constexpr int rowGap = 8;
    static constexpr int textPixelSize = 14;

private:
    void _rebuild();
    QWidget* _makeRow(const OutboxEntry& entry);

    OutboxSender& m_outbox;
    QVBoxLayout* m_rows;
};
