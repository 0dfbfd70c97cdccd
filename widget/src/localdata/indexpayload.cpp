#include "indexpayload.h"

#include "control/controlframe.h"

#include <zlib.h>

#include <algorithm>

namespace {
// Fields, size and ending that "setindex" adds to the index bytes.
constexpr qint64 kSetIndexOverhead = 26;
}  // namespace

const qint64 IndexPayload::kMaxCompressedSize = qint64(kMaxFramePayload) - kSetIndexOverhead;

bool IndexPayload::uncompress(const QByteArray& payload, QByteArray& text, QString& why, qint64 maxBytes)
{
    text.clear();
    if (payload.size() < 4) {
        why = QStringLiteral("shorter than its length field");
        return false;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(payload.constData());
    const quint32 announced =
        (quint32(bytes[0]) << 24) | (quint32(bytes[1]) << 16) | (quint32(bytes[2]) << 8) | bytes[3];
    if (qint64(announced) > maxBytes) {
        why = QStringLiteral("announces %1 bytes, more than %2").arg(announced).arg(maxBytes);
        return false;
    }
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) {
        why = QStringLiteral("zlib could not start");
        return false;
    }
    stream.next_in = const_cast<Bytef*>(bytes + 4);
    stream.avail_in = uInt(payload.size() - 4);
    // The length field only sizes the first buffer, and no larger than the payload could plausibly fill:
    // the stream alone says how long the text is, and a field that lies costs nothing.
    const qint64 firstBuffer = std::min<qint64>(announced, std::max<qint64>(4096, qint64(payload.size()) * 16));
    text.resize(int(std::max<qint64>(firstBuffer, 1)));
    int status = Z_OK;
    qint64 produced = 0;
    while (status == Z_OK) {
        if (produced == text.size()) {
            if (produced >= maxBytes) {
                why = QStringLiteral("grows past %1 bytes when uncompressed").arg(maxBytes);
                break;
            }
            text.resize(int(std::min<qint64>(maxBytes, std::max<qint64>(produced * 2, 4096))));
        }
        stream.next_out = reinterpret_cast<Bytef*>(text.data()) + produced;
        stream.avail_out = uInt(text.size() - produced);
        status = inflate(&stream, Z_NO_FLUSH);
        produced = text.size() - stream.avail_out;
        // There is always room when inflate runs, so making no progress means the input ran out.
        if (status == Z_BUF_ERROR) {
            why = QStringLiteral("ends before its stream does");
            break;
        }
    }
    inflateEnd(&stream);
    if (status != Z_STREAM_END) {
        if (why.isEmpty())
            why = QStringLiteral("damaged (zlib %1)").arg(status);
        text.clear();
        return false;
    }
    text.resize(int(produced));
    return true;
}

QByteArray IndexPayload::compress(const QString& text)
{
    return qCompress(text.toUtf8(), 9);
}

IndexPayload::Result IndexPayload::check(const QString& text, const QString& groupName, qint64 limit)
{
    Result result;
    // Beyond zlib's worst case (stored blocks: 5 bytes per 16 KiB, plus header and length) only
    // compressing tells; below it the text fits whatever zlib makes of it. UTF-8 takes at most 3
    // bytes per UTF-16 unit.
    const qint64 utf8Bound = qint64(text.size()) * 3;
    if (utf8Bound + utf8Bound / 16000 * 5 + 64 <= limit) {
        result.fits = true;
        return result;
    }
    result.compressedSize = compress(text).size();
    result.fits = result.compressedSize <= limit;
    if (!result.fits)
        result.message = QStringLiteral("The index of workgroup %1 is too large to publish (%2 bytes compressed, "
                                        "at most %3): its files are not shown to the other members.")
                             .arg(groupName)
                             .arg(result.compressedSize)
                             .arg(limit);
    return result;
}
