/*
 * Visited folders as path and folder pairs with one current position: add cuts the forward entries
 * and appends, and removeFolder drops matches while keeping the position on the same surviving
 * entry.
 */
#include "filehistory.h"

bool FileHistory::add(QTravexFile* folder, const QString& fullPath)
{
    if (!folder)
        return false;
    if (contains(m_index) && m_entries.at(m_index).first == fullPath)
        return false;
    while (m_entries.size() > m_index + 1)
        m_entries.removeLast();
    m_entries.append(qMakePair(fullPath, folder));
    // Only reached from 10 entries at position 9, so after dropping the oldest, position 9 holds
    // the new entry.
    if (m_entries.size() > kMaxEntries)
        m_entries.removeFirst();
    else if (m_entries.size() > 1)
        m_index = m_entries.size() - 1;
    return true;
}

int FileHistory::removeFolder(const QTravexFile* folder, const QString& fullPath)
{
    int removed = 0;
    int atOrBefore = 0;
    // Walks backward so removeAt never shifts an entry not yet visited; e.g. [A,B,C,D] at 2
    // without B moves to 1, still C.
    for (int i = m_entries.size() - 1; i >= 0; --i) {
        if (m_entries.at(i).first != fullPath && m_entries.at(i).second != folder)
            continue;
        if (i <= m_index)
            ++atOrBefore;
        m_entries.removeAt(i);
        ++removed;
    }
    m_index = qMax(0, m_index - atOrBefore);
    if (m_index >= m_entries.size())
        m_index = qMax(0, m_entries.size() - 1);
    return removed;
}

void FileHistory::clear()
{
    m_entries.clear();
    m_index = 0;
}

bool FileHistory::setIndex(int index)
{
    if (!contains(index))
        return false;
    m_index = index;
    return true;
}
