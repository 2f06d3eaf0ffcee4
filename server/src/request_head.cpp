#include "request_head.h"

#include "refusals.h"

#include <cstring>
#include <microhttpd.h>
#include <vector>

namespace {

// The texts of a request's head as the engine gives them back, in the order they came: the request line
// (from the method to the end of the version), then each header (from its name to the end of its value).
// The engine splits the head where it was read, so what lies between one text and the next is the line's end:
// every line must end in CR LF, and the head in an empty line. A bare LF (which some programs take for a line
// end and others not) or anything else leaves another count of bytes there.
using HeadTexts = std::vector<std::pair<const char*, const char*>>;

bool linesEndInCrLf(const char* head, size_t headSize, const HeadTexts& texts) {
    const char* const end = head + headSize;
    const char* cursor = head;
    for (const auto& [from, to] : texts) {
        if (from < cursor || to < from || to > end)
            return false;
        if (cursor != head && from - cursor != 2)
            return false;
        cursor = to;
    }
    return end - cursor == 4;
}

struct HeadReading {
    QList<QPair<QByteArray, QByteArray>>* headers;
    HeadTexts* texts;
};

MHD_Result collectHeader(void* context, MHD_ValueKind, const char* key, const char* value) {
    auto* reading = static_cast<HeadReading*>(context);
    const char* valueEnd = value ? value + std::strlen(value) : key + std::strlen(key);
    reading->headers->append({QByteArray(key), QByteArray(value ? value : "")});
    reading->texts->emplace_back(key, valueEnd);
    return MHD_YES;
}

} // namespace

namespace RequestHead {

QList<QPair<QByteArray, QByteArray>> read(MHD_Connection* handle, const char* method, const char* version,
                                          const ConnectionLimits& limits) {
    QList<QPair<QByteArray, QByteArray>> headers;
    HeadTexts texts{{method, version + std::strlen(version)}};
    HeadReading reading{&headers, &texts};
    MHD_get_connection_values(handle, MHD_HEADER_KIND, &collectHeader, &reading);
    const size_t headSize = MHD_get_connection_info(handle, MHD_CONNECTION_INFO_REQUEST_HEADER_SIZE)->header_size;
    if (headSize > static_cast<size_t>(limits.maxHeadBytes))
        throw Refusals::headTooLarge();
    if (!linesEndInCrLf(method, headSize, texts))
        throw Refusals::malformedRequest();

    int lengths = 0;
    int encodings = 0;
    QByteArray length;
    QByteArray encoding;
    for (const auto& [name, value] : headers) {
        if (name.compare("content-length", Qt::CaseInsensitive) == 0) {
            ++lengths;
            length = value.trimmed();
        } else if (name.compare("transfer-encoding", Qt::CaseInsensitive) == 0) {
            ++encodings;
            encoding = value.trimmed().toLower();
        }
    }
    // One way to tell where the body ends, or the engine and a program in front of it could disagree.
    if (lengths > 1 || encodings > 1 || (lengths == 1 && encodings == 1) || (encodings == 1 && encoding != "chunked"))
        throw Refusals::malformedRequest();
    if (lengths == 1) {
        bool ok = false;
        if (const qint64 announced = length.toLongLong(&ok); !ok || announced > limits.maxBodyBytes)
            throw Refusals::tooLarge(limits.maxBodyBytes);
    }
    return headers;
}

bool isJsonType(const QByteArray& contentType) {
    return contentType.split(';').constFirst().trimmed().toLower() == "application/json";
}

QString hostOf(const QByteArray& header) {
    QString host = QString::fromLatin1(header.trimmed()).toLower();
    if (host.startsWith(QLatin1Char('['))) {
        const qsizetype end = host.indexOf(QLatin1Char(']'));
        return end > 0 ? host.mid(1, end - 1) : host;
    }
    const qsizetype colon = host.lastIndexOf(QLatin1Char(':'));
    return colon >= 0 ? host.left(colon) : host;
}

} // namespace RequestHead
