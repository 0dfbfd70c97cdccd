#include "indexuploader.h"

#include <utility>

IndexUploader::IndexUploader(Send send)
    : m_send(std::move(send))
{
}

QByteArray IndexUploader::compress(const QString& text)
{
    return qCompress(text.toUtf8(), 9);
}

void IndexUploader::upload(bool isUpdate, char type, char broadcast, const QString& text, bool getIndex)
{
    m_worker.post([this, isUpdate, type, broadcast, text, getIndex] {
        m_send(isUpdate, type, broadcast, compress(text), getIndex);
    });
}
