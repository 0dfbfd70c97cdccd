#include "indexuploader.h"

#include "indexpayload.h"

#include <utility>

IndexUploader::IndexUploader(Send send)
    : m_send(std::move(send))
{
}

void IndexUploader::upload(bool isUpdate, char type, char broadcast, const QString& text, bool getIndex)
{
    m_worker.post([this, isUpdate, type, broadcast, text, getIndex] {
        m_send(isUpdate, type, broadcast, IndexPayload::compress(text), getIndex);
    });
}
