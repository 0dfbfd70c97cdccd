#include "indexpayload.h"

#include "controlframe.h"

namespace {
// Fields, size and ending that "setindex" adds to the index bytes.
constexpr qint64 kSetIndexOverhead = 26;
}  // namespace

const qint64 IndexPayload::kMaxCompressedSize = qint64(kMaxFramePayload) - kSetIndexOverhead;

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
