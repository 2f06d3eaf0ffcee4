#include "printing/ticket_printer.h"

#include "localdb/journal.h"
#include "parts/json.h"
#include "platform/log.h"
#include "platform/owner_only_file.h"
#include "platform/preference_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPageLayout>
#include <QPainter>
#include <QPointer>
#include <QPrinter>
#include <QPrinterInfo>
#include <QThread>
#include <nlohmann/json.hpp>

namespace {

// Only letters, digits, '-' and '_' of outside text reach a file name.
QString fileNameSafe(const QString& text) {
    QString safe;
    for (const QChar c : text)
        safe.append(c.isLetterOrNumber() && c.unicode() < 128 ? c : QLatin1Char('_'));
    return safe.left(40);
}

struct Outcome {
    bool ok = false;
    QString where;  // printer name or file path
    QString reason; // for the operator, when it failed
};

// Draws the ticket on a printer made here, on the calling (worker) thread.
Outcome printOn(const QString& printerName, const QString& pdfPath, const Ticket::Content& content) {
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(Ticket::title + QLatin1Char(' ') + content.receipt.receiptNo);
    if (pdfPath.isEmpty()) {
        printer.setPrinterName(printerName);
    } else {
        // The ticket names the driver and the vehicle: its file is the owner's alone. Made here with that mode
        // (the PDF writer would leave it readable by every user) and kept so when the writer truncates it.
        QFile file(pdfPath);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate, OwnerOnlyFile::permissions) ||
            !file.setPermissions(OwnerOnlyFile::permissions))
            return {false, {}, QStringLiteral("Файл бичиж чадсангүй: %1").arg(pdfPath)};
        file.close();
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdfPath);
        printer.setPageSize(QPageSize(QPageSize::A5));
        printer.setPageOrientation(QPageLayout::Portrait);
    }
    QPainter painter;
    if (!printer.isValid() || !painter.begin(&printer))
        return {false,
                {},
                pdfPath.isEmpty() ? QStringLiteral("Хэвлэгч \"%1\" ажиллахгүй байна").arg(printerName)
                                  : QStringLiteral("Файл бичиж чадсангүй: %1").arg(pdfPath)};
    const QSizeF paper = printer.pageLayout().fullRect(QPageLayout::Millimeter).size();
    Ticket::paint(painter, QRectF(QPointF(0, 0), QSizeF(printer.width(), printer.height())), printer.resolution(),
                  content, Ticket::layoutFor(paper));
    if (!painter.end() || printer.printerState() == QPrinter::Error || printer.printerState() == QPrinter::Aborted)
        return {false, {}, QStringLiteral("Хэвлэгч алдаа заалаа")};
    return {true, pdfPath.isEmpty() ? printerName : pdfPath, {}};
}

// Whether the named printer is there and not stopped; asked on the printing thread.
Outcome checkPrinter(const QString& printerName) {
    const QPrinterInfo info = QPrinterInfo::printerInfo(printerName);
    if (info.isNull())
        return {false, {}, QStringLiteral("Хэвлэгч \"%1\" олдсонгүй").arg(printerName)};
    if (info.state() == QPrinter::Error || info.state() == QPrinter::Aborted)
        return {false, {}, QStringLiteral("Хэвлэгч \"%1\" зогссон байна").arg(printerName)};
    return {true, {}, {}};
}

} // namespace

TicketPrinter::TicketPrinter(PreferenceStore& preferences, QString pdfFolder, QObject* parent)
    : QObject(parent), m_preferences(preferences), m_pdfFolder(std::move(pdfFolder)) {}

TicketPrinter::~TicketPrinter() {
    if (!m_worker.isRunning())
        return;
    // Every ticket asked for is drawn first (the stop comes after them in the worker's queue): a receipt the
    // server stored keeps its ticket. Their reports no longer reach anyone.
    QMetaObject::invokeMethod(
        &m_inbox, [worker = &m_worker] { worker->quit(); }, Qt::QueuedConnection);
    m_worker.wait();
}

QStringList TicketPrinter::systemPrinters() {
    return QPrinterInfo::availablePrinterNames();
}

std::optional<QString> TicketPrinter::chosenPrinter() const {
    try {
        std::optional<QString> choice = m_preferences.value(PreferenceKey::printer);
        if (choice && choice->isEmpty())
            return std::nullopt;
        return choice;
    } catch (const std::exception& error) {
        logLine(QStringLiteral("The printer choice cannot be read: ") + QString::fromUtf8(error.what()));
        return std::nullopt;
    }
}

void TicketPrinter::choosePrinter(const std::optional<QString>& choice) {
    PreferenceStore& store = m_preferences;
    if (choice)
        store.setValue(PreferenceKey::printer, *choice);
    else
        store.remove(PreferenceKey::printer);
    store.flush();
}

bool TicketPrinter::print(const Ticket::Content& content) {
    const std::optional<QString> choice = chosenPrinter();
    if (!choice)
        return false;
    QString pdfPath;
    if (*choice == pdfChoice) {
        const QString folder = pdfFolder();
        QDir().mkpath(folder);
        // A ticket printed again (or a second one of the receipt) never takes the place of the first: the next free
        // name, counting those of tickets asked for and not yet written.
        const QString stem =
            folder + QStringLiteral("/ticket-%1-%2")
                         .arg(fileNameSafe(content.receipt.receiptNo), fileNameSafe(content.receipt.id));
        for (int n = 1; pdfPath.isEmpty() || QFileInfo(pdfPath).isFile() || m_pdfPathsAsked.contains(pdfPath); ++n)
            pdfPath = n == 1 ? stem + QStringLiteral(".pdf") : stem + QStringLiteral(" (%1).pdf").arg(n);
        m_pdfPathsAsked.insert(pdfPath);
    }

    ++m_pending;
    if (!m_worker.isRunning()) {
        m_worker.setObjectName(QStringLiteral("ticket printer"));
        m_worker.start();
        m_inbox.moveToThread(&m_worker);
    }
    const QPointer<TicketPrinter> self(this);
    const QString printerName = *choice;
    // Tickets are drawn one after another, in the order they were asked for, on the one worker thread; the
    // printer is asked there too whether it is there and working, so the system's printing layer is never
    // asked from two threads for tickets.
    QMetaObject::invokeMethod(
        &m_inbox,
        [this, self, printerName, pdfPath, content] {
            QElapsedTimer took;
            took.start();
            const Outcome outcome = pdfPath.isEmpty() ? checkPrinter(printerName) : Outcome{true, {}, {}};
            const Outcome printed = outcome.ok ? printOn(printerName, pdfPath, content) : outcome;
            const qint64 ms = took.elapsed();
            QMetaObject::invokeMethod(
                this,
                [self, printed, ms, content, pdfPath] {
                    if (!self)
                        return;
                    self->m_pdfPathsAsked.remove(pdfPath);
                    self->report(printed.ok, printed.ok ? printed.where : printed.reason, ms, content);
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
    return true;
}

void TicketPrinter::record(const QString& where, const Ticket::Content& content) {
    if (!m_journal)
        return;
    const Receipt& receipt = content.receipt;
    Json details{{"idempotencyKey", content.receiptKey.toStdString()},
                 {"serverId", receipt.id.toStdString()},
                 {"receiptNo", receipt.receiptNo.toStdString()},
                 {"plate", receipt.vehiclePlateNo.toStdString()},
                 {"confirmationSeq", content.confirmation ? Json(content.confirmation->seq) : Json()},
                 {"printer", where.toStdString()}};
    try {
        m_journal->append(content.reprint ? Journal::Event::ticketReprinted : Journal::Event::ticketPrinted,
                          content.operatorName, details);
    } catch (const std::exception& error) {
        logLine(QStringLiteral("Journal: the ticket was not recorded: ") + QString::fromUtf8(error.what()));
    }
}

void TicketPrinter::report(bool ok, const QString& whereOrWhy, qint64 milliseconds, const Ticket::Content& content) {
    --m_pending;
    if (ok) {
        logLine(QStringLiteral("Ticket printed in %1 ms: ").arg(milliseconds) + whereOrWhy);
        record(whereOrWhy, content);
        Q_EMIT printed(whereOrWhy);
    } else {
        logLine(QStringLiteral("Ticket not printed: ") + whereOrWhy);
        Q_EMIT failed(whereOrWhy);
    }
}
