#include "printing/ticket_printer.h"

#include "platform/log.h"
#include "platform/preference_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPageLayout>
#include <QPainter>
#include <QPointer>
#include <QPrinter>
#include <QPrinterInfo>
#include <QStandardPaths>
#include <QThread>

namespace {

QString& pdfFolderOverride() {
    static QString folder;
    return folder;
}

// Only letters, digits, '-' and '_' of outside text reach a file name.
QString fileNameSafe(const QString& text) {
    QString safe;
    for (const QChar c : text)
        safe.append(c.isLetterOrNumber() && c.unicode() < 128 ? c : QLatin1Char('_'));
    return safe.left(40);
}

constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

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
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate, kOwnerOnly) || !file.setPermissions(kOwnerOnly))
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

} // namespace

TicketPrinter::TicketPrinter(QObject* parent) : QObject(parent) {}

TicketPrinter::~TicketPrinter() {
    // A ticket being drawn is finished first: its thread must not outlive the program.
    for (QThread* worker : std::as_const(m_workers))
        worker->wait();
}

QStringList TicketPrinter::systemPrinters() {
    return QPrinterInfo::availablePrinterNames();
}

std::optional<QString> TicketPrinter::chosenPrinter() {
    try {
        std::optional<QString> choice = PreferenceStore::instance().value(PreferenceKey::printer);
        if (choice && choice->isEmpty())
            return std::nullopt;
        return choice;
    } catch (const std::exception& error) {
        logLine(QStringLiteral("The printer choice cannot be read: ") + QString::fromUtf8(error.what()));
        return std::nullopt;
    }
}

void TicketPrinter::choosePrinter(const std::optional<QString>& choice) {
    PreferenceStore& store = PreferenceStore::instance();
    if (choice)
        store.setValue(PreferenceKey::printer, *choice);
    else
        store.remove(PreferenceKey::printer);
    store.flush();
}

QString TicketPrinter::pdfFolder() {
    if (!pdfFolderOverride().isEmpty())
        return pdfFolderOverride();
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QStringLiteral("/Korvel");
}

void TicketPrinter::usePdfFolder(const QString& folder) {
    pdfFolderOverride() = folder;
}

bool TicketPrinter::print(const Ticket::Content& content) {
    const std::optional<QString> choice = chosenPrinter();
    if (!choice)
        return false;
    QString pdfPath;
    if (*choice == pdfChoice) {
        const QString folder = pdfFolder();
        QDir().mkpath(folder);
        pdfPath = folder + QStringLiteral("/ticket-%1-%2.pdf")
                               .arg(fileNameSafe(content.receipt.receiptNo), fileNameSafe(content.receipt.id));
    } else {
        // Asked here, on the UI thread: the system's printer list and the printer's state.
        const QPrinterInfo info = QPrinterInfo::printerInfo(*choice);
        QString reason;
        if (info.isNull())
            reason = QStringLiteral("Хэвлэгч \"%1\" олдсонгүй").arg(*choice);
        else if (info.state() == QPrinter::Error || info.state() == QPrinter::Aborted)
            reason = QStringLiteral("Хэвлэгч \"%1\" зогссон байна").arg(*choice);
        if (!reason.isEmpty()) {
            ++m_pending;
            QMetaObject::invokeMethod(
                this, [this, reason] { report(false, reason, 0); }, Qt::QueuedConnection);
            return true;
        }
    }

    ++m_pending;
    const QPointer<TicketPrinter> self(this);
    const QString printerName = *choice;
    QThread* worker = QThread::create([self, printerName, pdfPath, content] {
        QElapsedTimer took;
        took.start();
        const Outcome outcome = printOn(printerName, pdfPath, content);
        const qint64 ms = took.elapsed();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, outcome, ms] {
                if (self)
                    self->report(outcome.ok, outcome.ok ? outcome.where : outcome.reason, ms);
            },
            Qt::QueuedConnection);
    });
    m_workers.append(worker);
    connect(worker, &QThread::finished, this, [this, worker] {
        m_workers.removeOne(worker);
        worker->deleteLater();
    });
    worker->start();
    return true;
}

void TicketPrinter::report(bool ok, const QString& whereOrWhy, qint64 milliseconds) {
    --m_pending;
    if (ok) {
        logLine(QStringLiteral("Ticket printed in %1 ms: ").arg(milliseconds) + whereOrWhy);
        Q_EMIT printed(whereOrWhy);
    } else {
        logLine(QStringLiteral("Ticket not printed: ") + whereOrWhy);
        Q_EMIT failed(whereOrWhy);
    }
}
