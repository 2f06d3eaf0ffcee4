/*
 * Helpers that stand apart from each other: flushed console output, a fixed receipt differing only
 * in its number, and memory figures picked by pattern out of Linux's /proc status text.
 */
#include "support/bench_support.h"

#include <QFile>
#include <QRegularExpression>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace Bench {

namespace {

constexpr double kKiBPerMiB = 1024.0;

// Gives 0 when the field is absent; `VmRSS:   20480 kB` gives 20480 / 1024 = 20. The name enters
// the pattern unescaped, so it must hold no regex characters.
double statusFieldMiB(const QString& status, const QString& field) {
    const QRegularExpressionMatch match = QRegularExpression(field + QStringLiteral(":\\s+(\\d+) kB")).match(status);
    return match.hasMatch() ? match.captured(1).toDouble() / kKiBPerMiB : 0;
}

} // namespace

void Say::operator()(const QString& line) const {
    // Written with fputs, so a percent sign in the line prints as it is.
    std::fputs(qPrintable(m_prefix + line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

Json sampleReceipt(const QString& receiptNo) {
    Json body;
    body["contractNo"] = "ГЭ-2024/001";
    body["receiptNo"] = receiptNo.toStdString();
    body["receiptDate"] = "2024-03-05";
    body["supplierName"] = "Уурхай ХХК";
    body["buyerName"] = "Худалдан авагч ХХК";
    body["productName"] = "Коксжих нүүрс";
    body["routeName"] = "Уурхай - Боомт";
    body["transportName"] = "Тээвэр ХХК";
    body["vehiclePlateNo"] = "1234УБА";
    body["trailerPlateNumbers"] = Json::array();
    // The weights are strings and must agree: 68400 - 15200 = 53200.
    body["fullWeight"] = "68400";
    body["unladedWeight"] = "15200";
    body["totalWeight"] = "53200";
    body["containerNumbers"] = Json::array();
    body["driverName"] = "Bat";
    body["driverPhone"] = "99112233";
    body["driverRegisterNo"] = "УБ90010112";
    body["driverPdlNumber"] = "40123";
    return body;
}

std::optional<ProcessMemory> memoryOf(pid_t pid) {
    QFile file(pid == 0 ? QStringLiteral("/proc/self/status") : QStringLiteral("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // An ended process not yet waited for still has this file but no Vm lines, so both figures
    // come out 0, not none.
    const QString status = QString::fromLatin1(file.readAll());
    return ProcessMemory{statusFieldMiB(status, QStringLiteral("VmHWM")),
                         statusFieldMiB(status, QStringLiteral("VmRSS"))};
}

} // namespace Bench
